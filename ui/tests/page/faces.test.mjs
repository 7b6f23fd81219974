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
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const found = [];
  const walk = async (node) => {
    const own = (node.children ?? []).filter((c) => c.nodeType === 3 && c.nodeValue.trim());
    if (node.nodeType === 1 && own.length > 0) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId: node.nodeId });
      // The shipped faces are the page's own (web) fonts; anything else came from the system.
      for (const f of fonts) if (!f.isCustomFont) found.push(`${own.map((c) => c.nodeValue).join('')} -> ${f.familyName}`);
    }
    for (const c of node.children ?? []) await walk(c);
  };
  await walk(root);
  await cdp.detach();
  return found;
}

/**
 * Loads the page under a trace of the browser's font work and returns the families the page asked the
 * system's font service for by name: while the first screen was drawn (up to the frame after its timeline
 * was painted), and after a symbol no shipped face holds was added, which shows that the trace sees such
 * a search.
 */
async function systemSearches(options) {
  let browser = null;
  // Every character put in the document's text while it loads, to name the likely cause of a search.
  const texts = () => {
    const seen = (window.__texts = new Set());
    const take = (node) => {
      if (node.nodeType === 3) for (const ch of node.data) seen.add(ch);
      else if (node.nodeType === 1) for (const ch of node.textContent ?? '') seen.add(ch);
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'characterData') take(r.target);
        for (const n of r.addedNodes ?? []) take(n);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  };
  const { page, errors, close } = await h.open({
    ...options,
    init: [texts],
    beforeLoad: async (p) => {
      browser = p.context().browser();
      await browser.startTracing(p, { categories: ['fonts', 'blink.user_timing'] });
    },
  });
  await page.locator('.song-name', { hasText: 'Sóng Gió' }).waitFor();
  await page.locator('.pad-editor').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => window.__TAMRIX_TIMELINE__?.stats.still > 0);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  const symbols = await page.evaluate(() => [...window.__texts].filter((ch) => ch.codePointAt(0) > 0x2000).join(''));
  // The mark's time is coarsened (performance.now() has a resolution of 0.1 ms, with jitter): the probe
  // comes a frame after it, so its searches cannot be taken for the first screen's.
  await page.evaluate(() => performance.mark('tamrix-probe'));
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.textContent = '\u2602';
    document.body.append(probe);
    return probe.getBoundingClientRect().width;
  });
  const events = JSON.parse((await browser.stopTracing()).toString('utf8')).traceEvents;
  await close();
  const mark = events.find((e) => e.name === 'tamrix-probe');
  assert.ok(mark, 'the probe mark is in the trace');
  const named = events.filter((e) => e.name === 'FontDataManager::onMatchFamilyStyle' && e.args?.family_name);
  return {
    first: named.filter((e) => e.ts < mark.ts).map((e) => e.args.family_name),
    probe: named.filter((e) => e.ts >= mark.ts).map((e) => e.args.family_name),
    symbols,
    errors,
  };
}

describe('first screen faces', () => {
  // Every symbol of the first screen written as text (the select labels and options, the timeline's pad
  // heading on the canvas) is in a shipped face, so the first layout asks the system for no font: each
  // such search is a round trip to the browser's font service during the layout.
  for (const [lang, width, height] of [
    ['vi', 1480, 920],
    ['en', 880, 560],
    ['en', 1700, 920],
  ]) {
    it(`asks the system for no font while drawing the first screen (${lang}, ${width} x ${height})`, async () => {
      const { first, probe, symbols, errors } = await systemSearches({ fixtures: fixtures(lang), width, height });
      assert.deepEqual(first, [], `symbols in the document's texts: ${symbols}`);
      assert.ok(probe.length > 0, 'the trace shows the search for the probe symbol');
      assert.deepEqual(errors, []);
    });
  }

  for (const lang of ['en', 'vi']) {
    it(`draws every text of the first screen in the shipped faces (${lang})`, async () => {
      const { page, errors, close } = await h.open({ fixtures: fixtures(lang), init: [watchFirstDraw] });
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
    // One face is held back until the page has run its script and asked for its state, and 30 frames
    // more have gone by (or the frame has been drawn already); the page's own record of that moment
    // then tells whether anything was drawn without the face.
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
              let frames = 0;
              const look = () => {
                if (document.querySelector('.app') || ++frames >= 30) {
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
    assert.equal(await page.evaluate(() => window.__drawnWithoutFace), false);
    const seen = await page.evaluate(() => window.__firstDraw);
    assert.ok(
      seen.faces.every((s) => s === 'loaded'),
      String(seen.faces),
    );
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
