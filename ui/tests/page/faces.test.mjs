import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const open = hashOf(0x51);
const fixtures = (lang) => ({
  get_state: snapshot({
    lang,
    lastSong: open,
    songs: [snapSong(open, { name: 'Sóng Gió', placed: [{ here: true, start: 0, dur: 100, offset: 0 }] }), snapSong(hashOf(0x52), { name: 'Other' })],
  }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  get_song: songData(open, { name: 'Sóng Gió' }),
});

// Watches the page from its first script: what the document held when the songs list first appeared,
// and the state of each face at that moment.
function watchFirstDraw() {
  const seen = (window.__firstDraw = { emptyShown: false });
  new MutationObserver(() => {
    if (seen.appAt === undefined && document.querySelector('.app')) seen.appAt = performance.now();
    if (document.querySelector('.songs .note.empty')) seen.emptyShown = true;
    if (seen.rows !== undefined || !document.querySelector('.song-row')) return;
    seen.rows = document.querySelectorAll('.song-row').length;
    seen.name = document.querySelector('.song-name')?.textContent ?? null;
    seen.faces = [...document.fonts].map((f) => f.status);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** Every text of the page with the system face the browser drew it in, where one was needed. */
async function systemFaces(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
  const found = [];
  const walk = async (node) => {
    const own = (node.children ?? []).filter((c) => c.nodeType === 3 && c.nodeValue.trim());
    if (node.nodeType === 1 && own.length > 0) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId: node.nodeId });
      // The shipped faces are the page's own (web) fonts; anything else came from the system.
      for (const f of fonts) if (!f.isCustomFont) found.push(`${own.map((c) => c.nodeValue).join('')} -> ${f.familyName}`);
    }
    // The shadow trees too: a select shows its chosen option's text in its own.
    for (const c of [...(node.shadowRoots ?? []), ...(node.children ?? [])]) await walk(c);
  };
  await walk(root);
  await cdp.detach();
  return found;
}

describe('first screen faces', () => {
  // The design size in both languages, the minimum window, and a wide one (where the top bar shows its
  // tagline with its arrow).
  for (const [lang, width, height] of [
    ['en', 1480, 920],
    ['vi', 1480, 920],
    ['vi', 880, 560],
    ['en', 1700, 920],
  ]) {
    it(`draws every text of the first screen in the shipped faces (${lang}, ${width} x ${height})`, async () => {
      const { page, errors, close } = await h.open({ fixtures: fixtures(lang), width, height, init: [watchFirstDraw] });
      await page.locator('.song-name', { hasText: 'Sóng Gió' }).waitFor();
      await page.locator('.pad-editor').waitFor();
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(await systemFaces(page), []);
      // The symbols are icons that keep their character as their name.
      assert.equal(await page.locator('.song-row .song-here [aria-label="▶"]').count(), 1);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it('draws nothing until its faces are in when they come after the page has run its script', async () => {
    // One face is held back until the page has run its script and asked for its state, and 3 frames
    // more have gone by (or the frame has been drawn already); the page's own record of that moment
    // then tells whether anything was drawn without the face. The hold stays short: past a second
    // from its script the page draws in whatever faces it has (a stalled face must not keep the
    // window empty), and on a slow machine 30 frames came near that second. On a machine slower
    // still, the held face (released through playwright, then fetched and decoded) can come after
    // that second: the page then draws without it, as it should, and the test asks only that it
    // waited its second out first.
    let release;
    const held = new Promise((done) => (release = done));
    const { page, errors, close } = await h.open({
      fixtures: fixtures('en'),
      init: [
        watchFirstDraw,
        () => {
          const bridge = window.__TAMRIX_BRIDGE__;
          const invoke = bridge.invoke;
          let asked = false;
          bridge.invoke = (name, args) => {
            if (!asked) {
              asked = true;
              // The page asks for its state just before its second of waiting for the faces starts.
              window.__askedAt = performance.now();
              let frames = 0;
              const look = () => {
                if (document.querySelector('.app') || ++frames >= 3) {
                  window.__drawnWithoutFace = document.querySelector('.app') !== null;
                  window.__releaseFace();
                } else requestAnimationFrame(look);
              };
              requestAnimationFrame(look);
            }
            return invoke(name, args);
          };
        },
      ],
      beforeLoad: async (p) => {
        await p.exposeFunction('__releaseFace', () => release());
        await p.route(/montserrat-latin-wght-normal-[\w-]+\.woff2$/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    await page.locator('.song-name', { hasText: 'Sóng Gió' }).waitFor();
    const { drawnWithoutFace, seen, askedAt } = await page.evaluate(() => ({
      drawnWithoutFace: window.__drawnWithoutFace,
      seen: window.__firstDraw,
      askedAt: window.__askedAt,
    }));
    const waited = seen.appAt - askedAt;
    assert.ok(Number.isFinite(waited), `asked at ${askedAt}, drawn at ${seen.appAt}`);
    if (waited < 990) {
      assert.equal(drawnWithoutFace, false, `drawn ${waited.toFixed(0)} ms after the page's script`);
      assert.ok(
        seen.faces.every((s) => s === 'loaded'),
        `${seen.faces} ${waited.toFixed(0)} ms after the page's script`,
      );
    }
    assert.deepEqual(errors, []);
    await close();
  });

  it('draws the songs list and the open song in the first frame with its faces already asked for', async () => {
    const { page, errors, close } = await h.open({ fixtures: fixtures('en'), init: [watchFirstDraw] });
    await page.waitForFunction(() => window.__firstDraw.rows !== undefined);
    const seen = await page.evaluate(() => window.__firstDraw);
    assert.equal(seen.rows, 2);
    assert.equal(seen.name, 'Sóng Gió');
    assert.equal(seen.emptyShown, false);
    assert.ok(seen.faces.length >= 3, String(seen.faces));
    assert.ok(
      seen.faces.every((s) => s !== 'unloaded'),
      String(seen.faces),
    );
    assert.deepEqual(errors, []);
    await close();
  });
});
