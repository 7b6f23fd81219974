import { describe, expect, it } from 'vitest';
import { idlePointer, step, type GestureEffect, type PointerContext, type PointerInput, type PointerState } from '../../src/timeline/gestures';
import { timelineLayout } from '../../src/timeline/layout';
import type { UiState } from '../../src/state';
import type { PressRef } from '../../src/model/types';

// A 1004 px wide canvas showing 0..9 s: the time axis is 900 px, so 100 px per second and t = (x - 104) / 100.
const W = 1004;
const xAt = (t: number) => 104 + t * 100;
const beats = Array.from({ length: 121 }, (_, i) => ({ t: i * 0.5, bar: Math.floor(i / 4), n: (i % 4) + 1 }));

function page(over: Partial<UiState> = {}, analysed = true): PointerContext {
  const state = {
    hash: 'h',
    laneH: {},
    snapshot: null,
    pad: 1,
    sel: [] as PressRef[],
    view: { start: 0, span: 9, follow: true },
    song: {
      doc: {
        pads: [
          { id: 'p1', enabled: true },
          { id: 'p2', enabled: true },
        ],
      },
      analysis: analysed ? { duration: 60, beats } : null,
      presses: [
        [
          { t: 1, s: 1 },
          { t: 2, s: 1 },
        ],
        [{ t: 3, s: 1 }],
      ],
    },
    ...over,
  } as UiState;
  return { state, layout: timelineLayout(W, 400, state), W, mac: false };
}

const base = page();
const lane0 = base.layout.lanes[0];
const lane1 = base.layout.lanes[1];
const inLane0 = lane0.y + 5;
const inLane1 = lane1.y + 5;
const handle0 = lane0.y + lane0.h - 1;
const WAVE_Y = 200;
const RULER_Y = 40;
const SECTION_Y = 58;

const none = { shift: false, alt: false, ctrl: false, meta: false };
const down = (x: number, y: number, more: Partial<typeof none & { button: number }> = {}): PointerInput => ({
  type: 'down',
  x,
  y,
  button: 0,
  ...none,
  ...more,
});
const move = (x: number, y: number, alt = false): PointerInput => ({ type: 'move', x, y, alt });
const up = (x: number, y: number): PointerInput => ({ type: 'up', x, y });

/** Feeds the inputs one after the other (the page itself stays as given) and gathers every effect. */
function run(inputs: PointerInput[], c: PointerContext = base, from: PointerState = idlePointer) {
  let state = from;
  const effects: GestureEffect[] = [];
  for (const input of inputs) {
    const out = step(state, input, c);
    state = out.state;
    effects.push(...out.effects);
  }
  return { state, effects };
}

const seek = (t: number): GestureEffect => ({ do: 'seek', t: expect.closeTo(t, 9) as unknown as number });
const capture: GestureEffect = { do: 'capture' };
const clearSel: GestureEffect = { do: 'select', items: [], mode: 'new' };

describe('timeline gestures: clicks and drags', () => {
  // [case, inputs, every effect in order]
  const table: [string, PointerInput[], GestureEffect[]][] = [
    ['a click in the waveform moves the red bar and clears the selection', [down(254, WAVE_Y), up(254, WAVE_Y)], [capture, seek(1.5), clearSel]],
    ['a click in the label column beside the waveform does not seek', [down(50, WAVE_Y), up(50, WAVE_Y)], [capture]],
    ['a click in the label column beside the ruler does not seek either', [down(50, RULER_Y), up(50, RULER_Y)], [capture]],
    ['a 3 px wobble is still a click', [down(254, WAVE_Y), move(257, WAVE_Y), up(257, WAVE_Y)], [capture, seek(1.53), clearSel]],
    [
      'a scroll drag past 3 px moves the window the other way, follow off, and seeks nothing',
      [down(504, WAVE_Y), move(508, WAVE_Y), move(404, WAVE_Y), up(404, WAVE_Y)],
      [capture, { do: 'view', view: { start: 0, span: 9, follow: false } }, { do: 'view', view: { start: 1, span: 9, follow: false } }],
    ],
    [
      'the ruler seeks on down and while dragging, inside the song',
      [down(304, RULER_Y), move(404, RULER_Y), move(-500, RULER_Y), up(-500, RULER_Y)],
      [seek(2), capture, seek(3), seek(0)],
    ],
    [
      'a click on an empty spot of a pad lane selects the pad and moves the red bar',
      [down(604, inLane0), up(604, inLane0)],
      [capture, { do: 'pad', pi: 0 }, clearSel, seek(5)],
    ],
    [
      'a click near a press selects that press alone and seeks nothing',
      [down(205, inLane0), up(205, inLane0)],
      [capture, { do: 'pad', pi: 0 }, { do: 'select', items: [{ pi: 0, t: 1 }], mode: 'new' }],
    ],
    [
      'a shift click near a press toggles it',
      [down(205, inLane0, { shift: true }), up(205, inLane0)],
      [capture, { do: 'pad', pi: 0 }, { do: 'toggle', pi: 0, t: 1 }],
    ],
    [
      'a control click near a press toggles it too',
      [down(205, inLane0, { ctrl: true }), up(205, inLane0)],
      [capture, { do: 'pad', pi: 0 }, { do: 'toggle', pi: 0, t: 1 }],
    ],
    [
      'a press dragged snaps to the sixteenth grid',
      [down(204, inLane0), move(206, inLane0), move(240, inLane0), up(240, inLane0)],
      [capture, { do: 'move', items: [{ pi: 0, t: 1 }], dt: 0.375 }],
    ],
    [
      'a press dragged with alt moves freely',
      [down(204, inLane0), move(240, inLane0, true), up(240, inLane0)],
      [capture, { do: 'move', items: [{ pi: 0, t: 1 }], dt: expect.closeTo(0.36, 9) as unknown as number }],
    ],
    [
      'a press dragged back onto its place changes nothing',
      [down(204, inLane0), move(240, inLane0), move(205, inLane0), up(205, inLane0)],
      [capture],
    ],
    [
      'a box from an empty spot selects the presses of the lanes and times it spans',
      [down(604, inLane0), move(804, inLane1), up(804, inLane1)],
      [capture, { do: 'selectBox', from: 0, to: 1, t0: 5, t1: 7, mode: 'new' }],
    ],
    [
      'a box drawn upwards and leftwards spans the same',
      [down(804, inLane1), move(604, inLane0), up(604, inLane0)],
      [capture, { do: 'selectBox', from: 0, to: 1, t0: 5, t1: 7, mode: 'new' }],
    ],
    [
      'a box with shift adds',
      [down(205, inLane0, { shift: true }), move(805, inLane0), up(805, inLane0)],
      [capture, { do: 'selectBox', from: 0, to: 0, t0: 1.01, t1: 7.01, mode: 'add' }],
    ],
    [
      'a box with alt from an empty spot takes out',
      [down(604, inLane0, { alt: true }), move(804, inLane0), up(804, inLane0)],
      [capture, { do: 'selectBox', from: 0, to: 0, t0: 5, t1: 7, mode: 'sub' }],
    ],
    ['a cancelled drag does nothing', [down(204, inLane0), move(240, inLane0), { type: 'cancel' }], [capture]],
    ['a cancelled box does nothing', [down(604, inLane0), move(804, inLane1), { type: 'cancel' }], [capture]],
    ['a pointer up without a gesture does nothing', [up(204, inLane0)], []],
  ];
  it.each(table)('%s', (_, inputs, want) => {
    const { state, effects } = run(inputs);
    expect(effects).toEqual(want);
    expect(state.gesture).toBeNull();
    expect(state.ghost).toBeNull();
    expect(state.box).toBeNull();
  });

  it('drags the whole selection when the grabbed press is selected, and only it otherwise', () => {
    const sel = [
      { pi: 0, t: 1 },
      { pi: 1, t: 3 },
    ];
    const drag = [down(204, inLane0), move(254, inLane0), up(254, inLane0)];
    expect(run(drag, page({ sel })).effects).toContainEqual({ do: 'move', items: sel, dt: 0.5 });
    expect(run(drag, page({ sel: [{ pi: 1, t: 3 }] })).effects).toContainEqual({ do: 'move', items: [{ pi: 0, t: 1 }], dt: 0.5 });
  });

  it('shows the drag ghost and the box while the pointer moves, and only past the threshold', () => {
    const grabbed = run([down(204, inLane0), move(207, inLane0 + 3)]).state;
    expect(grabbed.gesture).toMatchObject({ kind: 'press', moved: false });
    expect(grabbed.ghost).toBeNull();
    const dragged = run([move(208, inLane0)], base, grabbed).state;
    expect(dragged.ghost).toEqual({ items: [{ pi: 0, t: 1 }], dt: 0, at: 1, free: false });
    const vertical = run([down(604, inLane0), move(604, inLane0 + 4)]).state;
    expect(vertical.box).toEqual({ x0: 604, y0: inLane0, x1: 604, y1: inLane0 + 4, mode: 'new' });
    // Once moved, a drag stays a drag even back inside the threshold.
    expect(run([move(604, inLane0)], base, vertical).state.box).toMatchObject({ y1: inLane0 });
  });
});

describe('timeline gestures: lanes, overview, buttons', () => {
  it('resizes a lane from its handle in the left column, scaled by drawn / wanted height', () => {
    const start = run([down(50, handle0)]);
    expect(start.effects).toEqual([capture]);
    expect(start.state.handle?.pi).toBe(0);
    const dragged = run([move(50, handle0 + 10), move(50, handle0 - 30)], base, start.state);
    expect(dragged.effects).toEqual([
      { do: 'laneHeight', id: 'p1', h: 30 },
      { do: 'laneHeight', id: 'p1', h: -10 },
    ]);
    const ended = run([up(50, handle0 - 30)], base, dragged.state);
    expect(ended.effects).toEqual([]);
    expect(ended.state.handle).toBeNull();
    // A lane drawn at half its wanted height moves twice as far in stored pixels.
    const squeezed = page({ laneH: { h: { p1: 160, p2: 160 } } });
    const lane = squeezed.layout.lanes[0];
    const k = lane.h / lane.want;
    const y = lane.y + lane.h - 1;
    expect(run([down(50, y), move(50, y + 10)], squeezed).effects[1]).toEqual({ do: 'laneHeight', id: 'p1', h: (lane.h + 10) / k });
  });

  it('selects a pad from its name without starting a gesture', () => {
    const { state, effects } = run([down(50, inLane1)]);
    expect(effects).toEqual([{ do: 'pad', pi: 1 }]);
    expect(state.gesture).toBeNull();
  });

  it('centres the window on the overview time on down and while moving, follow off', () => {
    // The overview maps 0..60 s onto x 104..996.
    const x = 104 + (30 / 60) * 892;
    const { effects } = run([down(x, 10), move(104, 10), up(104, 10)]);
    expect(effects).toEqual([
      { do: 'view', view: { start: 25.5, span: 9, follow: false } },
      capture,
      { do: 'view', view: { start: 0, span: 9, follow: false } },
    ]);
  });

  it.each([
    ['right button on a pad lane retargets', base, down(304, inLane0, { button: 2 }), [{ do: 'retarget', pi: 0, t: 2 }]],
    ['right button in the left column does nothing', base, down(50, inLane0, { button: 2 }), []],
    ['right button outside the pad lanes does nothing', base, down(304, WAVE_Y, { button: 2 }), []],
    [
      'control with the left button on a Mac is a right click',
      { ...base, mac: true },
      down(304, inLane0, { ctrl: true }),
      [{ do: 'retarget', pi: 0, t: 2 }],
    ],
    ['control with the left button elsewhere starts a selection', base, down(304, inLane0, { ctrl: true }), [capture]],
    ['the middle button does nothing', base, down(304, inLane0, { button: 1 }), []],
    ['without an analysis a press does nothing', page({}, false), down(304, WAVE_Y), []],
  ] as const)('%s', (_, c, input, want) => {
    const { state, effects } = run([input], c);
    expect(effects).toEqual(want);
    if (want.length === 0 || want[0].do === 'retarget') expect(state.gesture).toBeNull();
  });
});

describe('timeline gestures: hover, double click, wheel', () => {
  it('shows the row-resize pointer over a handle at rest and forgets the hover on leaving', () => {
    const over = run([move(50, handle0)]).state;
    expect(over).toMatchObject({ hover: { x: 50, y: handle0 }, shape: 'row-resize' });
    expect(over.handle?.pi).toBe(0);
    const away = run([move(300, handle0)], base, over).state;
    expect(away).toMatchObject({ handle: null, shape: 'crosshair' });
    expect(run([{ type: 'leave' }], base, over).state).toMatchObject({ hover: null, handle: null });
    // A gesture keeps both through a leave.
    const resizing = run([down(50, handle0), move(50, handle0 + 40), { type: 'leave' }]).state;
    expect(resizing.hover).toEqual({ x: 50, y: handle0 + 40 });
    expect(resizing.handle?.pi).toBe(0);
    // Without an analysis there are no handles to grab.
    expect(run([move(50, handle0)], page({}, false)).state.shape).toBe('crosshair');
  });

  it.each([
    ['on a handle, restores the default lane height', { x: 50, y: handle0, shift: false }, [{ do: 'laneHeight', id: 'p1', h: null }]],
    [
      'on a pad name, selects the pad and its presses',
      { x: 50, y: inLane1, shift: false },
      [
        { do: 'pad', pi: 1 },
        { do: 'selectPad', pi: 1, mode: 'new' },
      ],
    ],
    [
      'on a pad name with shift, adds its presses',
      { x: 50, y: inLane1, shift: true },
      [
        { do: 'pad', pi: 1 },
        { do: 'selectPad', pi: 1, mode: 'add' },
      ],
    ],
    [
      'in the section band, selects the section of the selected pad',
      { x: 404, y: SECTION_Y, shift: false },
      [{ do: 'selectSection', pi: 1, t: 3, mode: 'new' }],
    ],
    ['in the waveform, does nothing', { x: 404, y: WAVE_Y, shift: false }, []],
    ['in the left column off the lanes, does nothing', { x: 50, y: WAVE_Y, shift: false }, []],
  ])('a double click %s', (_, at, want) => {
    expect(run([{ type: 'double', ...at }]).effects).toEqual(want);
  });

  it.each([
    ['a horizontal wheel pans', { dx: 60, dy: 10, shift: false }, [{ do: 'view', view: { start: 0.9, span: 9, follow: false } }]],
    ['shift turns a vertical wheel into a pan', { dx: 0, dy: 120, shift: true }, [{ do: 'view', view: { start: 1.8, span: 9, follow: false } }]],
  ])('%s', (_, wheel, want) => {
    const c = page({ view: { start: 0, span: 9, follow: true } });
    const got = run([{ type: 'wheel', x: 500, ...wheel }], c).effects as { view: { start: number } }[];
    expect(got).toHaveLength(1);
    expect(got[0].view.start).toBeCloseTo((want[0] as { view: { start: number } }).view.start, 9);
    expect(got[0]).toMatchObject({ do: 'view', view: { span: 9, follow: false } });
  });

  it('zooms around the time under the pointer, and nothing without an analysis', () => {
    const c = page({ view: { start: 10, span: 9, follow: true } });
    const { effects } = run([{ type: 'wheel', x: xAt(3), dx: 0, dy: 100, shift: false }], c);
    expect(effects[0]).toEqual({ do: 'zoom' });
    const view = (effects[1] as { view: { start: number; span: number } }).view;
    expect(view.span).toBeCloseTo(9 * Math.exp(0.22), 9);
    // The pointer's time (13 s) stays under the pointer.
    expect(view.start + (3 / 9) * view.span).toBeCloseTo(13, 9);
    expect(run([{ type: 'wheel', x: 500, dx: 0, dy: 100, shift: false }], page({}, false)).effects).toEqual([]);
    expect(run([{ type: 'double', x: 50, y: handle0, shift: false }], page({}, false)).effects).toEqual([]);
  });
});
