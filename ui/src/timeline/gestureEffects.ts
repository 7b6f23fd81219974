// What the timeline's gestures ask for (`GestureEffect`, from the pure steps in gestures.ts), carried out
// on the page: one entry per kind of effect.
import { setLaneHeight } from '../lanes';
import { uiStore } from '../state';
import { timelineHooks } from '../gestureHooks';
import { movePresses, selectBox, selectPad, selectSection, setSelection, toggleSelected } from '../edit/presses';
import type { GestureEffect } from './gestures';

/** Where an effect is carried out: the canvas, the pointer event that made it, and the wheel zoom's clock. */
export interface EffectPlace {
  canvas: HTMLCanvasElement;
  event?: PointerEvent;
  /** A wheel zoom step: the axis is kept stretched until the wheel rests. */
  zoomed(): void;
}

type Effect<K extends GestureEffect['do']> = Extract<GestureEffect, { do: K }>;

const effects: { [K in GestureEffect['do']]: (fx: Effect<K>, at: EffectPlace) => void } = {
  capture(_, { canvas, event }) {
    try {
      if (event) canvas.setPointerCapture(event.pointerId);
    } catch {
      /* a made-up pointer cannot be captured */
    }
  },
  retarget: (fx) => timelineHooks.retargetAt(uiStore.getState(), fx.pi, fx.t),
  view: (fx) => uiStore.setState({ view: fx.view }),
  zoom: (_, at) => at.zoomed(),
  seek: (fx) => timelineHooks.previewSeek(fx.t),
  pad: (fx) => uiStore.setState({ pad: fx.pi }),
  laneHeight: (fx) => setLaneHeight(uiStore.getState().hash, fx.id, fx.h),
  move: (fx) => void movePresses(fx.items, fx.dt),
  selectBox: (fx) => void selectBox(uiStore.getState(), fx.from, fx.to, fx.t0, fx.t1, fx.mode),
  toggle: (fx) => toggleSelected(fx.pi, fx.t),
  select: (fx) => void setSelection(fx.items, fx.mode),
  selectPad: (fx) => void selectPad(fx.pi, fx.mode),
  selectSection: (fx) => void selectSection(fx.pi, fx.t, fx.mode),
};

/** Carries out one effect of a gesture. */
export function applyEffect(fx: GestureEffect, at: EffectPlace): void {
  (effects[fx.do] as (fx: GestureEffect, at: EffectPlace) => void)(fx, at);
}
