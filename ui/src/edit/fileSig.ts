// The fingerprint of a document's pads and tempo settings, which tells whether the document still
// matches the pads file it is bound to.
import type { SongDoc } from '../model/types';

const DROPPED = new Set(['key', 'id', 'file', 'fileSig']);
const OLD_ROUNDED = new Set(['floatFrom', 'floatTo', 'holdBeats', 'min', 'max']);

type Rounding = 'f32-9' | 'none' | 'old';

const isFraction = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v);

function canonical(v: unknown, rounding: Rounding, key: string | null): unknown {
  if (Array.isArray(v)) return v.map((x) => canonical(x, rounding, null));
  if (v && typeof v === 'object') {
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v as object).sort()) {
      if (DROPPED.has(k)) continue;
      out[k] = canonical((v as Record<string, unknown>)[k], rounding, k);
    }
    return out;
  }
  if (isFraction(v)) {
    if (rounding === 'f32-9') return Number(Math.fround(v).toPrecision(9));
    if (rounding === 'old' && key !== null && OLD_ROUNDED.has(key)) return Math.fround(v);
  }
  return v;
}

function fnv1a(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

function digits(doc: SongDoc, rounding: Rounding): string {
  const record = {
    pads: Array.isArray(doc.pads) ? doc.pads : [],
    bpm: doc.bpm ?? null,
    beatsPerBar: doc.beatsPerBar || 4,
    downbeatShift: doc.downbeatShift ?? 0,
  };
  return fnv1a(JSON.stringify(canonical(record, rounding, null)));
}

/** "2:" and 8 hexadecimal digits. */
export function fileSigOf(doc: SongDoc): string {
  return '2:' + digits(doc, 'f32-9');
}

/** True when the document is bound to a file and its pads no longer match the file's fingerprint. */
export function isFileChanged(doc: SongDoc | null | undefined): boolean {
  if (!doc || !doc.file) return false;
  const sig = typeof doc.fileSig === 'string' ? doc.fileSig : '';
  if (sig.startsWith('2:')) return sig !== fileSigOf(doc);
  return sig !== digits(doc, 'none') && sig !== digits(doc, 'old');
}
