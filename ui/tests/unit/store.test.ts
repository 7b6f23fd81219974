import { describe, expect, it } from 'vitest';
import { createStore } from '../../src/store';

type S = { a: number; b: { n: number }; c: string; d: number };
const initial = (): S => ({ a: 1, b: { n: 1 }, c: 'x', d: NaN });

describe('store subscriptions to named fields', () => {
  // Each patch runs against a fresh store watched on fields a and b; `calls` is how often the listener ran.
  const cases: { what: string; patch: Partial<S> | ((s: S) => Partial<S>); calls: number }[] = [
    { what: 'a watched field changes', patch: { a: 2 }, calls: 1 },
    { what: 'both watched fields change in one patch', patch: (s) => ({ a: 2, b: { ...s.b } }), calls: 1 },
    { what: 'the second watched field gets an equal but new object', patch: (s) => ({ b: { ...s.b } }), calls: 1 },
    { what: 'a watched field is set to the same value', patch: { a: 1 }, calls: 0 },
    { what: 'the same object is set again', patch: (s) => ({ b: s.b }), calls: 0 },
    { what: 'only a field not watched changes', patch: { c: 'y' }, calls: 0 },
    { what: 'a watched and an unwatched field change', patch: { c: 'y', a: 5 }, calls: 1 },
  ];
  for (const c of cases) {
    it(`${c.what}: ${c.calls} call(s)`, () => {
      const store = createStore(initial());
      const seen: [S, S][] = [];
      store.subscribeKeys(['a', 'b'], (s, prev) => seen.push([s, prev]));
      const before = store.getState();
      store.setState(c.patch);
      expect(seen.length).toBe(c.calls);
      if (c.calls) expect(seen[0]).toEqual([store.getState(), before]);
    });
  }

  it('compares by identity, so NaN set again is no change', () => {
    const store = createStore(initial());
    let n = 0;
    store.subscribeKeys(['d'], () => n++);
    store.setState({ d: NaN, a: 3 });
    expect(n).toBe(0);
    store.setState({ d: 0 });
    expect(n).toBe(1);
  });

  it('stops calling after the unsubscribe, and other listeners go on', () => {
    const store = createStore(initial());
    const got: string[] = [];
    const off = store.subscribeKeys(['a'], () => got.push('first'));
    store.subscribeKeys(['a'], () => got.push('second'));
    store.setState({ a: 2 });
    off();
    store.setState({ a: 3 });
    expect(got).toEqual(['first', 'second', 'second']);
  });
});
