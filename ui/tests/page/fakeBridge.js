// Injected before any page script (as the shell injects its bridge): records every call, answers from
// fixtures and lets the test emit events. `fixtures` maps a command name to its reply; a reply may be
// {"$error": text} (the call fails), {"$byHash": {hash: reply}} or {"$hold": true} (answered later
// by __FAKE__.release(name, reply)).
export function installFakeBridge(fixtures) {
  const replies = { ...(fixtures || {}) };
  const calls = [];
  const listeners = {};
  const held = {};
  const drops = [];
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const answer = (name, args) => {
    let r = replies[name];
    if (r && typeof r === 'object' && r.$byHash) r = r.$byHash[args && args.hash];
    if (r && typeof r === 'object' && r.$hold) return new Promise((ok, fail) => (held[name] = held[name] || []).push({ ok, fail }));
    if (r && typeof r === 'object' && typeof r.$error === 'string') return Promise.reject(r.$error);
    if (r === undefined) return Promise.reject('no fixture for ' + name);
    return Promise.resolve(copy(r));
  };

  window.__TAMRIX_BRIDGE__ = {
    invoke(name, args) {
      calls.push({ name, args: copy(args) });
      return answer(name, args);
    },
    listen(name, handler) {
      (listeners[name] = listeners[name] || []).push(handler);
      return () => {
        listeners[name] = (listeners[name] || []).filter((h) => h !== handler);
      };
    },
    dialog(kind, options) {
      calls.push({ name: 'dialog:' + kind, args: copy(options) });
      return Promise.resolve(copy(replies['dialog:' + kind] ?? null));
    },
    onDrop(handler) {
      drops.push(handler);
      return () => {};
    },
  };

  window.__FAKE__ = {
    calls,
    called: (name) => calls.filter((c) => c.name === name),
    setReply(name, reply) {
      replies[name] = reply;
    },
    emit(name, payload) {
      for (const h of listeners[name] || []) h(copy(payload));
    },
    listening: (name) => (listeners[name] || []).length,
    release(name, reply) {
      const waiting = held[name] || [];
      held[name] = [];
      for (const w of waiting) w.ok(copy(reply));
      return waiting.length;
    },
    drop(paths) {
      for (const h of drops) h(paths);
    },
  };
}
