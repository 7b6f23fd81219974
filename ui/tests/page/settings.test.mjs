import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { baseFixtures, linkedSnapshot } from './topbarFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n).map((c) => c.args), name);
const reply = (page, name, value) => page.evaluate(([n, v]) => window.__FAKE__.setReply(n, v), [name, value]);
const clearCalls = (page) => page.evaluate(() => window.__FAKE__.calls.splice(0));

async function openSettings(fixtures, options = {}) {
  const opened = await h.open({ fixtures, ...options });
  await opened.page.locator('[data-testid=settings-btn]').click();
  if (options.clock === 'paused') await revealOnPausedClock(opened.page);
  await opened.page.locator('[data-testid=settings]').waitFor();
  return opened;
}

/**
 * The panel's code loads on its first opening, and on a paused clock its reveal waits for time to move:
 * moves it in small steps, 600 ms at most (well under the check's one-second polling), until the panel shows.
 */
async function revealOnPausedClock(page) {
  const panel = page.locator('[data-testid=settings]');
  const until = Date.now() + 15000;
  for (let moved = 0; !(await panel.isVisible()) && Date.now() < until;) {
    if (moved < 600) {
      await page.clock.runFor(50);
      moved += 50;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Types a text into a field, leaves it, and gives the patches sent for it. */
async function typeAndLeave(page, testId, text) {
  await clearCalls(page);
  const field = page.locator(`[data-testid=${testId}]`);
  await field.fill(text);
  await field.press('Tab');
  return (await calls(page, 'set_settings')).map((a) => a.patch);
}

describe('settings panel', () => {
  it('sends the patches of the number and text fields: comma decimals, clamps, whole ports, empty host', async () => {
    const { page, errors, close } = await openSettings(baseFixtures(linkedSnapshot()));
    const res = { host: '10.0.0.5', restPort: 8080, oscPort: 7000, oscFromTc: false };
    const cases = [
      ['set-latency', '12,5', [{ latencyMs: 12.5 }]],
      ['set-latency', '-3', [{ latencyMs: 0 }]],
      ['set-latency', '2500 ms', [{ latencyMs: 1000 }]],
      ['set-latency', 'abc', []],
      ['set-osc', '7000.6', [{ resolume: { ...res, oscPort: 7001 } }]],
      ['set-rest', 'x', []],
      ['set-host', '   ', [{ resolume: { ...res, host: '127.0.0.1' } }]],
      ['set-host', ' 192.168.1.9 ', [{ resolume: { ...res, host: '192.168.1.9' } }]],
    ];
    for (const [testId, text, want] of cases) {
      assert.deepEqual(await typeAndLeave(page, testId, text), want, `${testId} "${text}"`);
    }
    // A field without a number shows the stored value again.
    assert.equal(await page.locator('[data-testid=set-latency]').inputValue(), '40');
    assert.equal(await page.locator('[data-testid=set-rest]').inputValue(), '8080');
    assert.deepEqual(errors, []);
    await close();
  });

  it('lists the MIDI ports, switches the language at once, and closes by its button or backdrop only', async () => {
    const { page, errors, close } = await openSettings(baseFixtures(linkedSnapshot()));
    assert.equal((await calls(page, 'midi_ports')).length, 1);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=midi-port] option').length === 3);
    // Not a Mac: the virtual port entry first, then every port, ours too.
    assert.deepEqual(await page.locator('[data-testid=midi-port] option').allTextContents(), ['Virtual port "Tamrix"', 'IAC Bus 1', 'Tamrix']);
    await clearCalls(page);
    await page.locator('[data-testid=midi-port]').selectOption('IAC Bus 1');
    await page.locator('[data-testid=set-lang]').selectOption('vi');
    assert.deepEqual(
      (await calls(page, 'set_settings')).map((a) => a.patch),
      [{ midiPort: 'IAC Bus 1' }, { lang: 'vi' }],
    );
    assert.equal(await page.locator('.set-head h2').innerText(), 'Cài đặt');
    await page.keyboard.press('Escape');
    await page.locator('.settings .panel-body').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('[data-testid=settings]').count(), 1);
    await page.mouse.click(3, 3);
    assert.equal(await page.locator('[data-testid=settings]').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it('reads Resolume again and shows the preferences', async () => {
    const prefs = {
      app: 'Resolume Arena',
      version: '7.20.1',
      oscIn: { on: false, port: 7000 },
      web: { on: true, port: 8080 },
      sendTo: { host: '127.0.0.1', port: 7000 },
    };
    const fixtures = baseFixtures(linkedSnapshot(), {
      resolume_prefs: prefs,
      resolume_refresh: { status: { ok: true, layers: 4, clips: 32, ms: 18 }, comp: { layers: [] } },
    });
    const { page, errors, close } = await openSettings(fixtures);
    await page.locator('[data-testid=res-prefs]').waitFor();
    const note = await page.locator('[data-testid=res-prefs]').innerText();
    assert.match(note, /Resolume Arena 7\.20\.1\): OSC in OFF 7000 · Webserver 8080 · Tamrix sends to 127\.0\.0\.1:7000/);
    assert.match(note, /OSC Input is OFF/);
    await page.getByText('↻ Read Resolume again').click();
    assert.equal(await page.locator('[data-testid=res-read]').innerText(), 'OK · 4 layers · 32 clips · 18 ms');
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_STORE__.getState().comp), { layers: [] });
    await reply(page, 'resolume_refresh', { status: { ok: false, webOff: true, error: 'refused' }, comp: null });
    await page.getByText('↻ Read Resolume again').click();
    assert.match(await page.locator('[data-testid=res-read]').innerText(), /Webserver is OFF/);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('Resolume check panel', () => {
  const line = (page) => page.locator('[data-testid=check-line]').innerText();
  const statusCalls = async (page) => (await calls(page, 'res_check_status')).length;
  const running = (progress, secs) => ({
    running: true,
    rc: null,
    secs,
    progress,
    summary: '',
    head: '',
    errors: [],
    problem: '',
    report: '/home/u/Desktop/r.txt',
  });

  it('starts after the confirmation, polls every second while running, then shows the result and its first errors', async () => {
    const fixtures = baseFixtures(linkedSnapshot(), { res_check_start: { ok: true, report: '/home/u/Desktop/r.txt' }, open_path: null });
    const { page, errors, close } = await openSettings(fixtures, { clock: 'paused' });
    assert.equal(await statusCalls(page), 1);
    assert.equal(await page.locator('[data-testid=check-line]').count(), 0, 'no check of this session yet');
    await page.locator('[data-testid=check-start]').click();
    assert.match(await page.locator('[data-testid=check-confirm]').innerText(), /Presses EVERY address/);
    await page.locator('[data-testid=check-all]').click();
    assert.deepEqual(await calls(page, 'res_check_start'), [{ all: true }]);
    assert.equal(await page.locator('[data-testid=check-confirm]').count(), 0);
    assert.equal(await line(page), 'Checking…  (0 s)');

    await reply(page, 'res_check_status', running('… 10/40', 3));
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelector('[data-testid=check-line]')?.textContent.includes('10/40'));
    assert.equal(await line(page), 'Checking… … 10/40 (3 s)');
    assert.equal(await statusCalls(page), 2);
    assert.equal(await page.locator('[data-testid=check-open]').count(), 0);

    const errs = Array.from({ length: 10 }, (_, i) => `✘ /composition/layers/${i}  no answer`);
    await reply(page, 'res_check_status', { ...running('… 40/40', 9), running: false, rc: 1, summary: 'KẾT QUẢ: 30 OK · 10 LỖI', errors: errs });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelector('[data-testid=check-line]')?.textContent.startsWith('KẾT'));
    assert.equal(await page.locator('[data-testid=check-line].err').count(), 1);
    assert.equal(await page.locator('.check-error').count(), 8);
    await page.clock.runFor(3000);
    assert.equal(await statusCalls(page), 3, 'polling stops once the check has ended');
    await page.locator('[data-testid=check-open]').click();
    assert.deepEqual(await calls(page, 'open_path'), [{ path: '/home/u/Desktop/r.txt' }]);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a check that runs shows again when the panel opens, stops on request, and a failed start shows its code', async () => {
    const fixtures = baseFixtures(linkedSnapshot(), {
      res_check_status: running('… 20/40', 5),
      res_check_stop: { ok: true },
      res_check_start: { ok: false, error: 'running' },
    });
    // A paused clock: only the test moves time, so a busy machine cannot add polls between two counts.
    const { page, errors, close } = await openSettings(fixtures, { clock: 'paused' });
    await page.locator('[data-testid=check-stop]').waitFor();
    assert.equal(await line(page), 'Checking… … 20/40 (5 s)');

    // Closing the panel stops the polling; opening it again polls again.
    await page.locator('[data-testid=settings-close]').click();
    await page.clock.runFor(3000);
    assert.equal(await statusCalls(page), 1);
    await page.locator('[data-testid=settings-btn]').click();
    await revealOnPausedClock(page);
    await page.locator('[data-testid=check-stop]').waitFor();
    await page.clock.runFor(2000);
    assert.equal(await statusCalls(page), 4);

    await page.locator('[data-testid=check-stop]').click();
    assert.equal((await calls(page, 'res_check_stop')).length, 1);
    assert.equal(await line(page), 'Stopped.');
    await page.clock.runFor(2000);
    assert.equal(await statusCalls(page), 4);

    await page.locator('[data-testid=check-start]').click();
    await page.locator('[data-testid=check-go]').click();
    assert.deepEqual(await calls(page, 'res_check_start'), [{ all: false }]);
    assert.equal(await line(page), 'running');
    assert.deepEqual(errors, []);
    await close();
  });
});
