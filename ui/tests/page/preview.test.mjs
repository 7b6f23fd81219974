import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { previewFixtures } from './previewFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n).map((c) => c.args), name);
const state = (page) => page.evaluate(() => window.__TAMRIX_STORE__.getState());
const hook = (page) => page.evaluate(() => ({ ticks: [...window.__TAMRIX_PREVIEW__.ticks], clock: window.__TAMRIX_PREVIEW__.clock() }));

// Records every scheduled change of an audio parameter, so that a test sees jumps and glides.
function recordParams() {
  window.__PARAMS__ = [];
  const proto = AudioParam.prototype;
  for (const m of ['setValueAtTime', 'setTargetAtTime']) {
    const orig = proto[m];
    proto[m] = function (...args) {
      window.__PARAMS__.push({ m, value: args[0], tc: args[2] });
      return orig.apply(this, args);
    };
  }
}
// Keeps every audio context the page makes, so a test can read its state when nothing plays.
function recordContexts() {
  const Made = window.AudioContext;
  window.__CONTEXTS__ = [];
  window.AudioContext = class extends Made {
    constructor(...args) {
      super(...args);
      window.__CONTEXTS__.push(this);
    }
  };
}
const paramsSince = (page, n) => page.evaluate((k) => window.__PARAMS__.slice(k), n);
const paramCount = (page) => page.evaluate(() => window.__PARAMS__.length);

async function openPreview(opts = {}) {
  const f = previewFixtures(opts);
  const o = await h.open({ fixtures: f.fixtures, clock: true, init: [recordParams, recordContexts] });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
  await o.page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
  return { ...o, f };
}

const startNow = (page, at) => page.evaluate((t) => window.__TAMRIX_PREVIEW__.start(t), at);
// A start that wakes a sleeping audio context first lets the page draw its loading state, a wait on
// the page's clock: with that clock standing, the test moves it over the wait.
async function start(page, at) {
  const asleep = await page.evaluate(() => window.__CONTEXTS__?.some((c) => c.state === 'suspended') ?? false);
  const started = startNow(page, at);
  if (asleep) {
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.loading);
    await page.clock.runFor(100);
  }
  return started;
}

// Gains of the click sounds the fixture's pads use.
const GAIN = { kick: 0.55, snare: 0.28, manual: 0.28 };

/** The clicks the enabled pads should give for presses with from < t <= to. */
function expectedClicks(f, from, to, selected) {
  const out = [];
  f.data.doc.pads.forEach((pad, pi) => {
    if (!pad.enabled) return;
    for (const p of f.presses[pi]) {
      if (!(p.t > from && p.t <= to)) continue;
      const kind = p.manual ? 'manual' : pad.rule.source;
      const peak = Math.min(0.9, GAIN[kind] * (0.55 + 0.45 * Math.min(1, p.s)) * (pi === selected ? 1.4 : 1));
      out.push({ pad: pi, t: p.t, kind, peak });
    }
  });
  return out;
}
const byTime = (a, b) => a.t - b.t || a.pad - b.pad;
const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not ${b}`);

describe('local preview', () => {
  it('plans the clicks of every enabled pad on the audio clock, 0.25 s ahead, only when its timer passes', async () => {
    const { page, errors, close, f } = await openPreview();
    await start(page, 2);
    const first = await hook(page);
    assert.ok(first.clock, 'a source plays');
    const { startAt, startOffset } = first.clock;
    assert.equal(startOffset, 2);
    // The first pass runs at once, 0.05 s before the source starts, and reaches 0.25 s past that.
    // (The audio clock may move on by a render quantum or so between the two readings.)
    assert.ok(first.clock.horizon >= 2.2 - 1e-9 && first.clock.horizon < 2.2 + 0.05, `first horizon ${first.clock.horizon}`);
    assert.deepEqual(
      first.ticks.map(({ pad, t, kind }) => ({ pad, t, kind })),
      expectedClicks(f, 1.999, first.clock.horizon, 0).map(({ pad, t, kind }) => ({ pad, t, kind })),
    );

    // Without its timer the scheduler adds nothing, however far the sound has gone.
    await sleep(120);
    const idle = await hook(page);
    assert.equal(idle.ticks.length, first.ticks.length);
    assert.equal(idle.clock.horizon, first.clock.horizon);
    assert.ok(idle.clock.now > first.clock.now, 'the audio clock runs on its own');

    // Each 40 ms pass tops the queue up to 0.25 s past the source's position at that pass.
    await page.clock.runFor(40);
    const one = await hook(page);
    const position = (c) => startOffset + (c.now - startAt);
    const passAt = one.clock.horizon - 0.25;
    assert.ok(passAt >= position(idle.clock) && passAt <= position(one.clock), `a pass at ${passAt}`);
    // Every pass covers from where the last one stopped (or from 0.01 s behind the source, when the
    // timer came late) to 0.25 s ahead; the union of the windows is what must have been planned.
    const windows = [[1.999, first.clock.horizon]];
    const late = (prev, next) => [Math.max(prev, next - 0.25 - 0.01), next];
    windows.push(late(first.clock.horizon, one.clock.horizon));
    let prev = one.clock.horizon;
    const planned = () => windows.flatMap(([a, b]) => expectedClicks(f, a, b, 0));
    // At least 8 more passes; on a loaded machine late passes leave gaps, so more follow until the
    // windows hold several presses.
    for (let i = 0; i < 40 && (i < 8 || planned().length < 5); i++) {
      await sleep(40);
      await page.clock.runFor(40);
      const next = (await hook(page)).clock.horizon;
      windows.push(late(prev, next));
      prev = next;
    }
    const done = await hook(page);
    const want = planned();
    assert.ok(want.length >= 5, 'the test covers several presses');
    assert.deepEqual(
      [...done.ticks].sort(byTime).map(({ pad, t, kind, peak }) => ({ pad, t, kind, peak: +peak.toFixed(9) })),
      want.sort(byTime).map((c) => ({ ...c, peak: +c.peak.toFixed(9) })),
    );
    for (const tick of done.ticks) near(tick.at, startAt + (tick.t - startOffset), 1e-9, `context time of ${tick.t}`);
    // The first press: the selected kick pad at full strength, 1.4 times louder.
    const kick = done.ticks.find((x) => x.t === 2.1 && x.pad === 0);
    assert.equal(kick.kind, 'kick');
    near(kick.peak, 0.77, 1e-12, 'selected kick at full strength');
    assert.equal(done.ticks.filter((x) => x.pad === 2).length, 0, 'the disabled pad stays silent');
    assert.deepEqual(errors, []);
    await close();
  });

  it('tells the engine the heard time on start and stop, leaves the red bar there, and stops for another song', async () => {
    const { page, errors, close, f } = await openPreview();
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ cursor: 2 }));
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.toggle());
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.playing);
    const { latency } = (await hook(page)).clock;
    const [started] = await calls(page, 'preview_set');
    assert.equal(started.hash, f.hash);
    assert.equal(started.playing, true);
    assert.equal(started.fire, true);
    assert.equal(started.from, 2);
    // Heard at the call: the source starts 0.05 s later and then passes the output latency.
    near(started.t, 2 - 0.05 - latency, 1e-9, 'start time told to the engine');
    assert.ok(latency > 0, 'headless chromium reports a latency, so it is really taken off');
    let st = await state(page);
    assert.deepEqual([st.preview.playing, st.preview.t, st.preview.loading, st.cursor], [true, 2, false, 2]);

    await sleep(250);
    const span = await page.evaluate(() => {
      const c = window.__TAMRIX_PREVIEW__.clock();
      const heardBefore = c.startOffset + (c.now - c.startAt) - c.latency;
      window.__TAMRIX_PREVIEW__.toggle();
      const after = window.__TAMRIX_PREVIEW__;
      return { heardBefore, playing: !!after.clock() };
    });
    assert.equal(span.playing, false);
    const stopped = (await calls(page, 'preview_set'))[1];
    assert.equal(stopped.playing, false);
    assert.equal(stopped.fire, false);
    assert.equal(stopped.from, null);
    assert.ok(stopped.t >= span.heardBefore && stopped.t < span.heardBefore + 0.1, `stop time ${stopped.t}`);
    st = await state(page);
    assert.equal(st.cursor, stopped.t);
    assert.deepEqual([st.preview.playing, st.preview.t], [false, stopped.t]);
    // The scheduler stopped with it.
    const ticks = (await hook(page)).ticks.length;
    await page.clock.runFor(200);
    assert.equal((await hook(page)).ticks.length, ticks);

    // Starting again continues from the red bar.
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.toggle());
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.playing);
    assert.equal((await calls(page, 'preview_set'))[2].from, stopped.t);
    assert.equal((await calls(page, 'preview_audio')).length, 1, 'the song buffer is cached');

    // Opening another song stops the preview with its report and keeps that song's red bar.
    await sleep(200);
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ hash: '00000000000000aa', song: null, cursor: 0 }));
    const last = (await calls(page, 'preview_set')).slice(3);
    assert.deepEqual(
      last.map((c) => c.playing),
      [false],
    );
    assert.ok(last[0].t > stopped.t, 'the report carries the time heard');
    st = await state(page);
    assert.deepEqual([st.cursor, st.preview.playing], [0, false]);
    assert.deepEqual(errors, []);
    await close();
  });

  it('starts from the start near the end, restarts without telling the engine, and honours the firing switch', async () => {
    const { page, errors, close } = await openPreview({ settings: { previewOsc: false } });
    // The last case plays the song's last 0.26 s, so it ends soon after: each case reads all at once.
    const cases = [
      [19.9, 0],
      [5, 5],
      [-3, 0],
      [19.74, 19.74],
    ];
    for (const [at, offset] of cases) {
      const got = await page.evaluate(async (t) => {
        const before = window.__FAKE__.called('preview_set').length;
        await window.__TAMRIX_PREVIEW__.start(t);
        const sent = window.__FAKE__
          .called('preview_set')
          .slice(before)
          .map((c) => c.args);
        return { sent, cursor: window.__TAMRIX_STORE__.getState().cursor, startOffset: window.__TAMRIX_PREVIEW__.clock()?.startOffset };
      }, at);
      // Each start while playing reports only the new start.
      assert.deepEqual(
        got.sent.map((c) => [c.playing, c.from, c.fire]),
        [[true, offset, false]],
        `start at ${at}`,
      );
      assert.equal(got.cursor, offset);
      assert.equal(got.startOffset, offset);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  it('stops by itself at the end of the song and reports it', async () => {
    const { page, errors, close } = await openPreview({ duration: 20, audioSeconds: 0.6 });
    await start(page, 0);
    await page.waitForFunction(() => !window.__TAMRIX_STORE__.getState().preview.playing, undefined, { timeout: 5000 });
    const sent = await calls(page, 'preview_set');
    assert.deepEqual(
      sent.map((c) => c.playing),
      [true, false],
    );
    const st = await state(page);
    assert.ok(sent[1].t > 0.4 && sent[1].t < 1.2, `heard at the end: ${sent[1].t}`);
    assert.equal(st.cursor, sent[1].t);
    assert.equal(await page.evaluate(() => window.__TAMRIX_PREVIEW__.clock()), null);
    assert.deepEqual(errors, []);
    await close();
  });

  it('lets the audio context sleep once the sound has stopped for 30 s, and wakes it for the next start after showing it loads', async () => {
    const { page, errors, close } = await openPreview();
    const contexts = () => page.evaluate(() => window.__CONTEXTS__.map((c) => c.state));
    await start(page, 2);
    assert.deepEqual(await contexts(), ['running']);
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.stop());
    await page.clock.runFor(29_900);
    await sleep(100);
    assert.deepEqual(await contexts(), ['running'], 'still awake just before the 30 s');
    // A start inside the 30 s keeps it awake past them.
    await start(page, 2);
    await page.clock.runFor(400);
    await sleep(100);
    assert.deepEqual(await contexts(), ['running'], 'awake while playing');
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.stop());
    await page.clock.runFor(30_100);
    await page.waitForFunction(() => window.__CONTEXTS__[0].state === 'suspended', undefined, { timeout: 5000 });
    // The next start shows that it loads and leaves the context asleep until a frame has been drawn
    // (here the page's clock stands, so only its wait ends that)...
    const started = startNow(page, 2);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.loading, undefined, { timeout: 5000 });
    await sleep(100);
    assert.deepEqual(await contexts(), ['suspended'], 'asleep until the loading state is drawn');
    assert.equal(await shownText(page.locator('.sh-listen')), '…');
    // ... then resumes the one context and plays.
    await page.clock.runFor(100);
    await started;
    const clock = await page.evaluate(() => window.__TAMRIX_PREVIEW__.clock());
    assert.equal(clock.state, 'running');
    assert.deepEqual(await contexts(), ['running']);
    assert.equal((await state(page)).preview.playing, true);
    assert.deepEqual(errors, []);
    await close();
  });

  it('lets the audio context sleep after a start that failed', async () => {
    const f = previewFixtures();
    f.fixtures.preview_audio = { $error: 'no such song' };
    const { page, errors, close } = await h.open({ fixtures: f.fixtures, clock: true, init: [recordContexts] });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
    await page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
    await start(page, 3.5);
    assert.deepEqual(await page.evaluate(() => window.__CONTEXTS__.map((c) => c.state)), ['running']);
    await page.clock.runFor(30_100);
    await page.waitForFunction(() => window.__CONTEXTS__[0].state === 'suspended', undefined, { timeout: 5000 });
    assert.deepEqual(errors, []);
    await close();
  });

  it('a song without audio does not start and tells the engine nothing', async () => {
    const f = previewFixtures();
    f.fixtures.preview_audio = { $error: 'no such song' };
    const { page, errors, close } = await h.open({ fixtures: f.fixtures });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
    await start(page, 3.5);
    const st = await state(page);
    assert.deepEqual(st.preview, { playing: false, t: 3.5, loading: false });
    assert.deepEqual(await calls(page, 'preview_set'), []);
    assert.deepEqual(errors, []);
    await close();
  });

  it('says a refused report of the preview, on start and on stop, and plays as the user asked', async () => {
    const f = previewFixtures();
    f.fixtures.preview_set = { $error: 'busy' };
    const { page, errors, close } = await h.open({ fixtures: f.fixtures });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
    const note = page.locator('.status-bar [data-testid=cmd-msg]');
    await start(page, 2);
    await note.waitFor({ timeout: 5000 });
    assert.equal(await note.innerText(), '⚠ The presses did not learn where the preview is: busy');
    assert.equal((await state(page)).preview.playing, true);
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ cmdMsg: null }));
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.toggle());
    await note.waitFor({ timeout: 5000 });
    assert.equal(await page.locator('[data-testid=cmd-msg]').count(), 1, 'said once');
    assert.equal((await state(page)).preview.playing, false);
    assert.equal((await calls(page, 'preview_set')).length, 2);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('solo stems', () => {
  const stemOrder = ['kick', 'snare', 'hat', 'bass', 'vocals', 'other'];
  const ready = { state: 'ready', progress: 1, error: '' };

  it("fetches each stem once, hears the pads' stems and glides the gains when the choice changes", async () => {
    const { page, errors, close } = await openPreview({ stems: ready, settings: { previewClick: false } });
    // Following the pads: the enabled kick and snare pads want their stems, which load once split.
    await page.waitForFunction(() => window.__FAKE__.called('stem_audio').length === 6);
    assert.deepEqual(
      (await calls(page, 'stem_audio')).map((c) => c.name),
      stemOrder,
    );
    await start(page, 1);
    let st = await state(page);
    assert.deepEqual(st.preview.heard, ['kick', 'snare']);
    // The start sets the gains at once: mix silent, the pads' stems up.
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_PREVIEW__.gains()), {
      mix: 0,
      stems: { kick: 1, snare: 1, hat: 0, bass: 0, vocals: 0, other: 0 },
    });
    await page.locator('.solo-bar').waitFor();
    assert.match(await page.locator('.solo-status').innerText(), /Solo/);

    // A stem chosen by hand ends following (sent to the engine) and starts from the pads' stems.
    let mark = await paramCount(page);
    await page.locator('.solo-stem[data-stem=hat]').click();
    st = await state(page);
    assert.deepEqual(st.solo, ['kick', 'snare', 'hat']);
    assert.deepEqual((await calls(page, 'set_settings')).at(-1), { patch: { listenPads: false } });
    assert.equal(st.snapshot.settings.listenPads, false);
    assert.deepEqual(st.preview.heard, ['kick', 'snare', 'hat']);
    assert.deepEqual((await page.evaluate(() => window.__TAMRIX_PREVIEW__.gains())).stems.hat, 1);
    let moves = await paramsSince(page, mark);
    assert.ok(moves.length >= 7, 'the mix and every stem gain move');
    assert.ok(
      moves.every((m) => m.m === 'setTargetAtTime' && m.tc === 0.012),
      JSON.stringify(moves),
    );
    assert.ok(await page.locator('.solo-follow').evaluate((el) => !el.classList.contains('lit')));
    assert.equal(await page.locator('.solo-stem.lit').count(), 3);

    // The whole song again: the mix comes back, every stem fades out, nothing is fetched again.
    mark = await paramCount(page);
    await page.locator('.solo-all').click();
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_PREVIEW__.gains()), {
      mix: 1,
      stems: { kick: 0, snare: 0, hat: 0, bass: 0, vocals: 0, other: 0 },
    });
    moves = await paramsSince(page, mark);
    assert.ok(moves.length >= 7 && moves.every((m) => m.m === 'setTargetAtTime' && m.tc === 0.012));
    st = await state(page);
    assert.deepEqual(st.preview.heard, []);
    assert.equal((await calls(page, 'stem_audio')).length, 6);
    assert.deepEqual(await calls(page, 'stems_make'), [], 'a ready split is never asked for again');
    assert.equal((await calls(page, 'preview_set')).length, 1, 'soloing never restarts the preview');
    assert.deepEqual(errors, []);
    await close();
  });

  it('a split that turns ready during the preview fades the stems in without stopping the mix', async () => {
    const working = { state: 'working', progress: 0.3, error: '' };
    const { page, errors, close, f } = await openPreview({ stems: working, settings: { previewClick: false, listenPads: false } });
    await start(page, 1);
    await page.locator('.solo-stem[data-stem=bass]').click();
    let st = await state(page);
    assert.deepEqual(st.solo, ['bass']);
    assert.deepEqual(await calls(page, 'stems_make'), [], 'no second split while one is under way');
    assert.deepEqual(await calls(page, 'stem_audio'), []);
    assert.deepEqual(st.preview.heard, []);
    assert.match(await page.locator('.solo-status').innerText(), /AI is splitting… 30%/);
    const mark = await paramCount(page);
    await page.evaluate((hash) => window.__FAKE__.emit('stems', { hash, state: 'ready', progress: 1, error: '' }), f.hash);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.heard?.length === 1);
    assert.deepEqual(
      (await calls(page, 'stem_audio')).map((c) => c.name),
      stemOrder,
    );
    const moves = await paramsSince(page, mark);
    assert.ok(moves.length >= 7 && moves.every((m) => m.m === 'setTargetAtTime' && m.tc === 0.012), JSON.stringify(moves));
    st = await state(page);
    assert.equal(st.preview.playing, true);
    assert.equal((await calls(page, 'preview_set')).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_PREVIEW__.gains()), {
      mix: 0,
      stems: { kick: 0, snare: 0, hat: 0, bass: 1, vocals: 0, other: 0 },
    });
    // Stopping and starting again plays the loaded stems from the start, with jumps, not glides.
    await page.evaluate(() => window.__TAMRIX_PREVIEW__.stop());
    const again = await paramCount(page);
    await start(page, 2);
    const jumps = (await paramsSince(page, again)).filter((m) => m.m === 'setValueAtTime');
    assert.ok(jumps.length >= 7, 'the start sets the gains at once');
    assert.equal((await calls(page, 'stem_audio')).length, 6);
    assert.deepEqual(errors, []);
    await close();
  });

  it('the bar shows the split state and asks for a split once', async () => {
    const none = { state: 'none', progress: 0, error: '' };
    const { page, errors, close, f } = await openPreview({ stems: none, settings: { listenPads: false } });
    await page.locator('.solo-bar').waitFor();
    const status = () => page.locator('.solo-status').innerText();
    const set = (stems, solo) =>
      page.evaluate(([h, s, solo]) => window.__TAMRIX_STORE__.setState({ stems: { [h]: s }, solo }), [f.hash, stems, solo]);
    const cases = [
      [none, [], 'Press one → AI splits this song (once)'],
      [{ state: 'none', progress: 0, error: 'no model' }, ['bass'], 'The AI model file is missing (models/htdemucs.onnx)'],
      [{ state: 'error', progress: 0, error: 'bad stems file' }, [], 'Could not split: bad stems file'],
      [{ state: 'queued', progress: 0, error: '' }, ['bass'], 'Waiting to split…'],
      [{ state: 'working', progress: 0.426, error: '' }, ['bass'], 'AI is splitting… 43%'],
      [ready, [], '✓ Split'],
    ];
    for (const [stems, solo, text] of cases) {
      await set(stems, solo);
      assert.equal((await status()).trim(), text, JSON.stringify(stems));
    }
    await set(none, ['vocals']);
    assert.match(await status(), /Split \(AI\).*to hear the pads' instruments alone/s);
    await page.locator('.solo-make').click();
    await page.waitForFunction(() => window.__FAKE__.called('stems_make').length === 1);
    assert.match(await status(), /Waiting to split…/);
    await page
      .locator('.solo-make')
      .count()
      .then((n) => assert.equal(n, 0));
    // The clicks switch sends its setting directly.
    await page.locator('.solo-click input').click();
    assert.deepEqual((await calls(page, 'set_settings')).at(-1), { patch: { previewClick: false } });
    assert.deepEqual(errors, []);
    await close();
  });
});
