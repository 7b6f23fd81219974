// New pads: the palette, free ids, the pad the add tile makes, and pad sets from the native presets.
import type { SongDoc } from '../model/types';
import { clone, type PadRec } from '../model/target';

export const PALETTE = [
  '#ff7a1a',
  '#3dffa0',
  '#2ad4ff',
  '#ff4d8d',
  '#ffd32a',
  '#9b59ff',
  '#ff3838',
  '#54a0ff',
  '#c8ff5a',
  '#e056fd',
  '#2bcbba',
  '#fab1a0',
  '#5f6dff',
  '#ff9f43',
  '#7bed9f',
  '#c8d6e5',
];

/** A song holds at most this many pads. */
export const MAX_PADS = 16;

const padsOf = (doc: SongDoc | null | undefined): PadRec[] => (Array.isArray(doc?.pads) ? (doc.pads as PadRec[]) : []);

/** The lowest n >= 1 for which "p"+n is in none of the given ids. */
export function lowestFreeId(ids: Set<string>): number {
  let n = 1;
  while (ids.has('p' + n)) n += 1;
  return n;
}

const idsOf = (doc: SongDoc | null | undefined) => new Set(padsOf(doc).map((p) => String(p.id ?? '')));

/** The pad the add tile appends. */
export function newPad(doc: SongDoc | null | undefined): PadRec {
  const n = lowestFreeId(idsOf(doc));
  return {
    id: 'p' + n,
    name: 'Pad ' + n,
    color: PALETTE[(n - 1) % 16],
    enabled: true,
    rule: {
      source: 'accent',
      min: 0.5,
      max: 1,
      perBar: 0,
      pos: [],
      bars: 4,
      every: 1,
      skip: 0,
      minGapMs: 0,
      grid: 'any',
      levelMin: 1,
      levelMax: 5,
      kinds: [],
      ranges: [],
      added: [],
      removed: [],
      snap: false,
    },
    mode: 'trigger',
    flashMs: 120,
    holdBeats: 0,
    floatFrom: 1,
    floatTo: 0,
    targets: [],
    swaps: [],
    all: false,
    spread: 'turn',
    spreadBars: 4,
  };
}

/** What a preset pad stands for: its source, and for "phrase" its bar count too. */
export function padSetIdentity(pad: PadRec): string {
  const source = String(pad.rule?.source ?? '');
  return source === 'phrase' ? source + '/' + String(pad.rule?.bars ?? '') : source;
}

/** The document with a pad set added ("add": the identities it lacks) or in place of its pads. */
export function withPadSet(doc: SongDoc, preset: PadRec[], how: 'add' | 'replace'): SongDoc {
  const taken = idsOf(doc);
  const fresh = preset.map((p) => {
    const n = lowestFreeId(taken);
    taken.add('p' + n);
    return { ...clone(p), id: 'p' + n, targets: [], swaps: [] };
  });
  if (how === 'replace') return { ...doc, pads: fresh.slice(0, MAX_PADS) };
  const pads = [...padsOf(doc)];
  const have = new Set(pads.map(padSetIdentity));
  for (const p of fresh) {
    if (pads.length >= MAX_PADS) break;
    const id = padSetIdentity(p);
    if (have.has(id)) continue;
    pads.push(p);
    have.add(id);
  }
  return { ...doc, pads };
}

/** `count` colours for new pads: unused palette colours other than `except`, then palette[(k + 3) mod 16]. */
export function freeColors(doc: SongDoc | null | undefined, count: number, except?: string): string[] {
  const used = new Set(padsOf(doc).map((p) => String(p.color ?? '').toLowerCase()));
  const skip = String(except ?? '').toLowerCase();
  const free = PALETTE.filter((c) => !used.has(c) && c !== skip);
  return Array.from({ length: Math.max(0, count) }, (_, k) => free[k] ?? PALETTE[(k + 3) % 16]);
}
