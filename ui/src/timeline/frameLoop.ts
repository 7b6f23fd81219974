// The timeline's frame loop. It asks for an animation frame only while something on the canvas can
// change without telling it (a clock moving a marker, a gesture, a wheel zoom waiting to rest): at rest
// it stops, since every frame asked for makes the engine render and compose the window once more. Any
// wake (a store change, a pointer event, a resize, a new font) asks for a frame, and one more frame
// follows each wake.
import { useLayoutEffect, useState } from 'react';

export interface FrameWork {
  /** Draws one frame. */
  frame(): void;
  /** Whether the next frame can differ although nothing woke the loop. */
  moving(): boolean;
  /** A frame that threw; the loop goes on. */
  failed(e: unknown): void;
}

const idle: FrameWork = { frame: () => {}, moving: () => false, failed: () => {} };

export class FrameLoop {
  private work: FrameWork = idle;
  private raf = 0;
  private running = false;
  private disposed = false;
  private quiet = 0;

  /** Gives the loop its work; it starts once `sized` or `startNextFrame` says so. */
  arm(work: FrameWork): void {
    this.work = work;
    this.raf = 0;
    this.running = false;
    this.disposed = false;
    this.quiet = 0;
  }

  /** Asks for a frame, unless one is asked for already or the loop has not started. */
  readonly wake = (): void => {
    this.quiet = 0;
    if (this.disposed || !this.running || this.raf) return;
    this.raf = requestAnimationFrame(this.tick);
  };

  /**
   * The canvas has a size: the first one draws a frame right away (between the layout and the paint of
   * the frame that first shows the page, so that the page and its drawing appear together); any later
   * one wakes the loop.
   */
  sized(): void {
    if (this.running || this.disposed) return this.wake();
    this.running = true;
    this.tick();
  }

  /** Starts the loop at the next animation frame (where no resize observer reports a first size). */
  startNextFrame(): void {
    this.running = true;
    this.wake();
  }

  dispose(): void {
    this.disposed = true;
    cancelAnimationFrame(this.raf);
  }

  private readonly tick = (): void => {
    this.raf = 0;
    try {
      this.work.frame();
    } catch (e) {
      this.work.failed(e);
    }
    // A store change made by the frame itself (the view following the preview) has woken it already.
    if (this.disposed || this.raf) return;
    if (this.work.moving()) this.quiet = 0;
    else if (++this.quiet > 1) return;
    this.raf = requestAnimationFrame(this.tick);
  };
}

/** A frame loop for as long as the component is shown; whoever builds the canvas's drawing arms it. */
export function useFrameLoop(): FrameLoop {
  const [loop] = useState(() => new FrameLoop());
  useLayoutEffect(() => () => loop.dispose(), [loop]);
  return loop;
}
