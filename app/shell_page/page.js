// A small page of the program's own that exercises the bridge: one command round trip
// on the button, and every event the program sends, newest first.
const bridge = window.__TAMRIX_BRIDGE__;
const reply = document.getElementById('reply');
const events = document.getElementById('events');
const lines = [];

document.getElementById('ask').addEventListener('click', async () => {
  try {
    reply.textContent = JSON.stringify(await bridge.invoke('app_info'), null, 2);
  } catch (e) {
    reply.textContent = 'rejected: ' + e;
  }
});

if (bridge) {
  for (const name of ['ready', 'song-status', 'tmx-state', 'clock', 'fired']) {
    bridge.listen(name, (payload) => {
      lines.unshift(name + ' ' + JSON.stringify(payload));
      events.textContent = lines.slice(0, 20).join('\n');
    });
  }
} else {
  reply.textContent = 'no bridge: this page runs outside Tamrix';
}
