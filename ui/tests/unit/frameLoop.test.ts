import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameLoop } from '../../src/timeline/frameLoop';

// Animation frames run by hand: `flush()` runs the frames asked for so far.
let asked: Map<number, () => void>;
let next: number;
const flush = () => {
  const due = [...asked.values()];
  asked.clear();
  for (const run of due) run();
  return due.length;
};

beforeEach(() => {
  asked = new Map();
  next = 1;
  vi.stubGlobal('requestAnimationFrame', (run: () => void) => {
    asked.set(next, run);
    return next++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => asked.delete(id));
});
afterEach(() => vi.unstubAllGlobals());

function armed(moving = () => false) {
  const loop = new FrameLoop();
  const work = { frames: 0, failures: 0 };
  loop.arm({ frame: () => void work.frames++, moving, failed: () => void work.failures++ });
  return { loop, work };
}

describe('timeline frame loop', () => {
  it('draws the first size at once, then one more frame, then rests until woken', () => {
    const { loop, work } = armed();
    loop.wake();
    expect(asked.size).toBe(0);
    loop.sized();
    expect(work.frames).toBe(1);
    expect(flush()).toBe(1);
    expect(work.frames).toBe(2);
    expect(flush()).toBe(0);
    loop.wake();
    loop.wake();
    expect(asked.size).toBe(1);
    flush();
    flush();
    expect(work.frames).toBe(4);
    expect(flush()).toBe(0);
  });

  it('keeps asking for frames while something moves', () => {
    let moving = true;
    const { loop, work } = armed(() => moving);
    loop.sized();
    for (let i = 0; i < 5; i++) expect(flush()).toBe(1);
    moving = false;
    flush();
    flush();
    expect(flush()).toBe(0);
    expect(work.frames).toBe(8);
  });

  it('a later size only wakes; startNextFrame waits for the frame', () => {
    const { loop, work } = armed();
    loop.startNextFrame();
    expect(work.frames).toBe(0);
    flush();
    expect(work.frames).toBe(1);
    loop.sized();
    expect(work.frames).toBe(1);
    flush();
    expect(work.frames).toBe(2);
  });

  it('a frame that throws is reported and the loop goes on', () => {
    const loop = new FrameLoop();
    let n = 0;
    const failed: unknown[] = [];
    loop.arm({
      frame: () => {
        if (n++ === 0) throw new Error('first');
      },
      moving: () => false,
      failed: (e) => void failed.push(e),
    });
    loop.sized();
    expect(failed).toHaveLength(1);
    expect(flush()).toBe(1);
    expect(n).toBe(2);
  });

  it('after dispose nothing runs, and arming again starts afresh', () => {
    const { loop, work } = armed(() => true);
    loop.sized();
    loop.dispose();
    expect(flush()).toBe(0);
    loop.wake();
    loop.sized();
    expect(asked.size).toBe(0);
    expect(work.frames).toBe(1);
    loop.arm({ frame: () => void work.frames++, moving: () => false, failed: () => {} });
    loop.sized();
    expect(work.frames).toBe(2);
  });
});
