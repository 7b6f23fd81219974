// Pure reading of the settings panel's fields and the patches they send.

/** The leading number of a typed text, a comma read as the decimal point; null when there is none. */
export function leadingNumber(text: string): number | null {
  const m = /^\s*[+-]?(\d+([.,]\d*)?|[.,]\d+)/.exec(text);
  if (!m) return null;
  const v = Number(m[0].trim().replace(',', '.'));
  return Number.isFinite(v) ? v : null;
}

/** What a number field saves from its text: null puts the shown value back. */
export function numberFieldValue(text: string, step?: number): number | null {
  const v = leadingNumber(text);
  if (v === null) return null;
  return step === 1 ? Math.round(v) : v;
}

export const clampLatency = (ms: number) => Math.min(1000, Math.max(0, ms));

/** The Resolume host to store: trimmed, the local computer when empty. */
export const hostOrLocal = (text: string) => text.trim() || '127.0.0.1';

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A change inside a nested record sends the whole record with the one field replaced. */
export function recordPatch(settings: Rec | null | undefined, key: string, field: string, value: unknown): Rec {
  const old = isRec(settings?.[key]) ? (settings?.[key] as Rec) : {};
  return { [key]: { ...old, [field]: value } };
}

/** Names of the MIDI port list after the virtual port's entry: on a Mac our own port is that entry. */
export function listedPorts(names: unknown, mac: boolean): string[] {
  if (!Array.isArray(names)) return [];
  return names.filter((n): n is string => typeof n === 'string' && !(mac && n === 'Tamrix'));
}
