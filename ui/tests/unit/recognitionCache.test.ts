import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cachedRecognition, recognizeAddress } from '../../src/recognize/recognize';
import { uiStore } from '../../src/state';

// A bridge whose recognize_osc answers are held until the test lets them go.
interface Held {
  address: string;
  answer: (reply: unknown) => void;
  fail: (e: unknown) => void;
}
let asked: Held[] = [];
const g = globalThis as unknown as { window?: { __TAMRIX_BRIDGE__?: unknown } };

beforeEach(() => {
  asked = [];
  g.window = {
    __TAMRIX_BRIDGE__: {
      invoke: (name: string, args: { address: string }) =>
        new Promise((answer, fail) => {
          if (name === 'recognize_osc') asked.push({ address: args.address, answer, fail });
          else fail('no fixture');
        }),
    },
  };
  uiStore.setState({ comp: { layers: [] } });
});
afterEach(() => {
  delete g.window;
});

const native = (name: string) => ({ ok: true, kind: 'piano', args: [], upArgs: [], name, warn: '', have: [], param: { ptype: 'bool', exact: true } });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('recognizeAddress', () => {
  it('shares one request in flight and then answers from the cache', async () => {
    const a = recognizeAddress('/composition/layers/1/solo');
    const b = recognizeAddress('/composition/layers/1/solo');
    expect(asked.map((x) => x.address)).toEqual(['/composition/layers/1/solo']);
    asked[0].answer(native('Solo'));
    expect((await a).name).toBe('Solo');
    expect(await b).toBe(await a);
    expect((await recognizeAddress('/composition/layers/1/solo')).name).toBe('Solo');
    expect(asked).toHaveLength(1);
    expect(cachedRecognition('/composition/layers/1/solo')?.name).toBe('Solo');
  });

  it.each([
    ['a failure', (h: Held) => h.fail('no composition')],
    ['a null reply', (h: Held) => h.answer(null)],
    ['a reply without param', (h: Held) => h.answer({ ok: true, name: 'x' })],
  ])('%s gives the fallback, cached like a native answer', async (_, end) => {
    const address = '/composition/layers/2/clips/3/connect';
    uiStore.setState({ comp: { fresh: true } });
    const p = recognizeAddress(address);
    end(asked[0]);
    const r = await p;
    expect([r.ok, r.name, r.kind, r.param.ptype]).toEqual([true, 'clips · 3 · connect', 'trigger', 'event']);
    await recognizeAddress(address);
    expect(asked).toHaveLength(1);
  });

  it('keys by the text as given and starts again after a new composition', async () => {
    uiStore.setState({ comp: { first: true } });
    const plain = recognizeAddress('/composition/master');
    const blank = recognizeAddress('/composition/master ');
    expect(asked.map((x) => x.address)).toEqual(['/composition/master', '/composition/master ']);
    for (const h of asked) h.answer(native(h.address));
    await Promise.all([plain, blank]);
    uiStore.setState({ comp: { first: true } });
    const again = recognizeAddress('/composition/master');
    await settle();
    expect(asked).toHaveLength(3);
    asked[2].answer(native('new'));
    expect((await again).name).toBe('new');
  });
});

describe('outside the shell', () => {
  it('every recognition is a fallback and nothing is asked', async () => {
    delete g.window;
    const r = await recognizeAddress('/MyApp/Go');
    expect([r.ok, r.warn, r.param.address]).toEqual([true, 'notComp', '/myapp/go']);
    expect(asked).toHaveLength(0);
  });
});
