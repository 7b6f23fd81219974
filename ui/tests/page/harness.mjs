// Page-test harness: Debian's chromium driven by playwright-core against the built dist/ folder.
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './server.mjs';
import { installFakeBridge } from './fakeBridge.js';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.TAMRIX_UI_DIST || join(here, '..', '..', 'dist');
const CHROMIUM = process.env.TAMRIX_CHROMIUM || '/usr/bin/chromium';

// Each launch gets a fresh profile folder of its own (playwright makes one per launch).
export const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function startHarness() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built interface in ${DIST} (run the build first)`);
  const server = await serveDist(DIST);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS, timeout: 20000 });
  return {
    url: server.url,
    /**
     * A fresh page (its own storage) at the given size. `fixtures` feed the fake bridge; `bridge: false`
     * leaves the page without one (a plain browser); `clock: true` installs a controllable clock, and
     * `clock: 'paused'` one that moves only when the test moves it; `init` adds more scripts that run
     * before the page's own; `beforeLoad(page)` runs just before the page is loaded (to start a trace).
     */
    async open({ fixtures = {}, bridge = true, clock = false, width = 1480, height = 920, lang, init = [], beforeLoad } = {}) {
      const context = await browser.newContext({ viewport: { width, height }, locale: lang });
      const page = await context.newPage();
      page.setDefaultTimeout(10000);
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      if (clock) await page.clock.install({ time: new Date('2026-01-01T12:00:00Z') });
      if (bridge) await page.addInitScript(installFakeBridge, fixtures);
      for (const script of init) await page.addInitScript(script);
      if (beforeLoad) await beforeLoad(page);
      // Loading the page is the slowest step on a busy machine; it gets a longer bound than the steps.
      await page.goto(server.url, { waitUntil: 'load', timeout: 30000 });
      // An installed clock still runs with real time; 'paused' stops it once the page is up, so only
      // the test's own runFor moves it and a busy machine cannot add time between two steps.
      if (clock === 'paused') {
        // The first render can wait for the faces past the load event, and its first frame queues
        // work of its own (the interface size, after a frame): the clock stops only once the page
        // is drawn and that work has run, or a paused clock would hold it back for good.
        await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0, null, {
          timeout: 30000,
        });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));
        await page.clock.pauseAt(new Date('2026-01-01T13:00:00Z'));
      }
      return { page, errors, close: () => context.close() };
    },
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

/** Reads a value of the page's store. */
export const storeOf = (page, fn) => page.evaluate(fn, undefined);

/**
 * The element's text as it reads on screen, with each symbol drawn as an icon read as its character
 * (an icon carries its character as its accessible name). The page is left as it was.
 */
export function shownText(locator) {
  return locator.evaluate((el) => {
    const marks = [...el.querySelectorAll('svg.ic')].map((icon) => {
      const mark = document.createTextNode(icon.getAttribute('aria-label') ?? '');
      icon.before(mark);
      return mark;
    });
    const text = el.innerText;
    for (const mark of marks) mark.remove();
    return text;
  });
}
