// The Resolume composition as the picker lists it: the element addresses, the rows of the tree for a
// search text, the parameter records of one node, and the line that describes the last read.
import type { Recognition } from '../recognize/recognize';
import type { CompEffect, CompClip, CompColumn, CompSummary, ResStatus } from '../model/composition';

export const COMPOSITION = '/composition';
export const layerNode = (l: number | undefined) => `${COMPOSITION}/layers/${l}`;
export const groupNode = (g: number | undefined) => `${COMPOSITION}/groups/${g}`;
export const clipAddress = (l: number | undefined, c: number | undefined) => `${layerNode(l)}/clips/${c}/connect`;
export const columnAddress = (n: number | undefined) => `${COMPOSITION}/columns/${n}/connect`;
export const opacityAddress = (l: number | undefined) => `${layerNode(l)}/video/opacity`;
/** The parameters node of an effect of the composition, a group or a layer (`owner` is that node). */
export const effectNode = (owner: string, osc: string | undefined) => `${owner}/video/effects/${osc}`;
export const effectAddress = (owner: string, osc: string | undefined) => effectNode(owner, osc) + '/bypassed';

const list = <T>(v: T[] | undefined | null): T[] => (Array.isArray(v) ? v : []);

/** Letter case ignored; every name matches an empty search. */
export const nameMatches = (name: unknown, search: string): boolean =>
  String(name ?? '')
    .toLowerCase()
    .includes(search.toLowerCase());

export type TreeRow =
  | { type: 'node'; node: string; label: string; search: string; strip?: number }
  | { type: 'effect'; effect: CompEffect; address: string; node: string }
  | { type: 'heading'; label: string }
  | { type: 'column'; column: CompColumn; address: string }
  | { type: 'opacity'; layer: number | undefined; address: string }
  | { type: 'clip'; clip: CompClip; address: string };

type Translate = (key: string, vars?: Record<string, string | number>) => string;

function effectRows(owner: string, effects: CompEffect[] | undefined, keep: (e: CompEffect) => boolean): TreeRow[] {
  return list(effects)
    .filter(keep)
    .map((effect) => ({ type: 'effect', effect, address: effectAddress(owner, effect.osc), node: effectNode(owner, effect.osc) }));
}

/** The tree's rows for a search text: composition, its effects, columns, groups, then layers last to first. */
export function compositionRows(comp: CompSummary, search: string, t: Translate): TreeRow[] {
  const rows: TreeRow[] = [{ type: 'node', node: COMPOSITION, label: t('tgt.comp'), search }];
  rows.push(...effectRows(COMPOSITION, comp.effects, (e) => nameMatches(e.name, search)));
  const columns = list(comp.columns);
  if (columns.length > 0) {
    rows.push({ type: 'heading', label: t('tgt.column') });
    for (const column of columns) if (nameMatches(column.name, search)) rows.push({ type: 'column', column, address: columnAddress(column.index) });
  }
  for (const g of list(comp.groups)) {
    const node = groupNode(g.index);
    rows.push({ type: 'node', node, label: `${t('tgt.group')} ${g.index} · ${g.name ?? ''}`, search, strip: 2 });
    const groupHit = nameMatches(g.name, search);
    rows.push(...effectRows(node, g.effects, (e) => groupHit || nameMatches(e.name, search)));
  }
  for (const layer of [...list(comp.layers)].reverse()) {
    const node = layerNode(layer.index);
    const layerHit = nameMatches(layer.name, search);
    const clips = list(layer.clips).filter((c) => !c.empty && (layerHit || nameMatches(c.name, search)));
    const effects = effectRows(node, layer.effects, (e) => layerHit || nameMatches(e.name, search));
    if (search !== '' && !layerHit && clips.length === 0 && effects.length === 0) continue;
    rows.push({ type: 'node', node, label: `Layer ${layer.index} · ${layer.name ?? ''}`, search, strip: 2 });
    rows.push({ type: 'opacity', layer: layer.index, address: opacityAddress(layer.index) });
    rows.push(...effects);
    for (const clip of clips) rows.push({ type: 'clip', clip, address: clipAddress(layer.index, clip.index) });
  }
  return rows;
}

/** The records of a `resolume_params` reply a list shows: parameters only, no states or texts, then the search. */
export function listedParams(reply: unknown, search: string): Recognition[] {
  if (!Array.isArray(reply)) return [];
  return (reply as Recognition[]).filter((r) => {
    if (!r || typeof r !== 'object' || !r.param || typeof r.param !== 'object') return false;
    if (r.param.ptype === 'state' || r.param.ptype === 'text') return false;
    return search === '' || nameMatches(String(r.name ?? '') + ' ' + String(r.param.address ?? ''), search);
  });
}

const PART = ' · ';

/** A parameter's label under its node: the part after its effect's name, else without its first `strip` parts. */
export function paramLabel(name: unknown, strip?: number, after?: string): string {
  const text = String(name ?? '');
  if (after) {
    const mark = PART + after + PART;
    const at = text.indexOf(mark);
    if (at >= 0) return text.slice(at + mark.length);
  }
  if (strip) {
    const rest = text.split(PART).slice(strip);
    return rest.length > 0 ? rest.join(PART) : text;
  }
  return text;
}

/** "host:port · 3 layers · 12 clips · 40 parameters · 18 ms · 128.00 BPM" for an ok read. */
export function statusLine(status: ResStatus, comp: CompSummary | null, t: Translate): string {
  let line = `${status.host ?? ''}:${status.port ?? ''} · ${status.layers ?? 0} layers · ${status.clips ?? 0} clips`;
  const n = Number(comp?.nParams ?? 0);
  if (n > 0) line += ' · ' + t('tgt.nParams', { n });
  line += ` · ${status.ms ?? 0} ms`;
  if (typeof status.tempo === 'number' && Number.isFinite(status.tempo)) line += ` · ${status.tempo.toFixed(2)} BPM`;
  return line;
}

export interface TcCue {
  id?: string;
  name?: string;
  color?: string;
  mode?: string;
  address?: string;
  folderId?: string | number | null;
  midiKey?: string;
}

/** Whether a cue lies in the recorder's current folder. */
export const inFolder = (c: TcCue, folder: unknown): boolean => folder != null && folder !== '' && String(c.folderId ?? '') === String(folder);

/** The recorder's cues whose name and address contain the search; the current folder's first, then by name. */
export function listedCues(tc: { cues?: TcCue[]; folder?: unknown } | null | undefined, search: string): TcCue[] {
  const here = (c: TcCue) => inFolder(c, tc?.folder);
  return list(tc?.cues)
    .filter((c) => c && nameMatches(String(c.name ?? '') + ' ' + String(c.address ?? ''), search))
    .sort((a, b) => Number(here(b)) - Number(here(a)) || String(a.name ?? '').localeCompare(String(b.name ?? '')));
}

/** A recorder cue's press kind from its mode. */
export const cuePressKind = (mode: unknown): 'piano' | 'float' | 'trigger' => (mode === 'hold' ? 'piano' : mode === 'float' ? 'float' : 'trigger');
