// The keys help: groups of {key label, text key}; the labels are written as a Mac shows them.

export const KEY_GROUPS: { title: string; rows: [string, string][] }[] = [
  {
    title: 'keys.gPlay',
    rows: [
      ['Space', 'keys.space'],
      ['← →', 'keys.beat'],
      ['⇧ ← →', 'keys.bar'],
      [', .', 'keys.sixteenth'],
      ['Home End', 'keys.homeEnd'],
      ['F', 'keys.follow'],
      ['+ − 0', 'keys.zoom'],
      ['⌘+ ⌘− ⌘0', 'keys.uiZoom'],
    ],
  },
  {
    title: 'keys.gPress',
    rows: [
      ['Enter / B', 'keys.add'],
      ['⌥ Enter', 'keys.addFree'],
      ['1 … 9 · ↑ ↓', 'keys.pad'],
      ['Tab ⇧Tab', 'keys.tab'],
      ['Delete ⌫', 'keys.del'],
      ['⌥ ← →', 'keys.nudge'],
      ['⌥⇧ ← →', 'keys.nudgeBeat'],
    ],
  },
  {
    title: 'keys.gEdit',
    rows: [
      ['⌘Z', 'keys.undo'],
      ['⇧⌘Z · Ctrl+Y', 'keys.redo'],
      ['⌘C ⌘X ⌘V', 'keys.clip'],
      ['⌘D', 'keys.dup'],
      ['⌘A · ⇧⌘A', 'keys.all'],
      ['Esc', 'keys.esc'],
      ['⌘S ⇧⌘S ⌘O', 'keys.file'],
      ['? / F1', 'keys.help'],
    ],
  },
  {
    title: 'keys.gSongs',
    rows: [
      ['↑ ↓', 'keys.songUpDown'],
      ['Delete ⌫', 'keys.songDel'],
    ],
  },
  {
    title: 'keys.gMouse',
    rows: [
      ['click', 'keys.mClick'],
      ['drag ●', 'keys.mDrag'],
      ['⌥ drag ●', 'keys.mDragFree'],
      ['drag', 'keys.mBox'],
      ['⇧ / ⌘ click', 'keys.mPick'],
      ['right-click', 'keys.mRight'],
      ['wheel', 'keys.mWheel'],
      ['═ ↕', 'keys.mLane'],
      ['━ ↕', 'keys.mSplit'],
    ],
  },
];

/** A key label as this system writes it: on other systems than a Mac the modifier signs are spelled out. */
export function keyLabel(label: string, mac: boolean): string {
  if (mac) return label;
  return label.replaceAll('⌘', 'Ctrl+').replaceAll('⌥', 'Alt+').replaceAll('⇧', 'Shift+');
}
