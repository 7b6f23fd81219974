import type { UiState } from './state';

/** The separated tracks, in the order the split gives them. */
export const stemNames = ['kick', 'snare', 'hat', 'bass', 'vocals', 'other'] as const;

const stemBySource: Record<string, string> = {
  kick: 'kick',
  snare: 'snare',
  snareonly: 'snare',
  clap: 'snare',
  hat: 'hat',
  bass: 'bass',
  vocal: 'vocals',
};

export function stemOfSource(source: unknown): string | null {
  return typeof source === 'string' ? (stemBySource[source] ?? null) : null;
}

/** The stems to hear: the enabled pads' instruments while following the pads, else the hand-picked ones. */
export function wantedStems(state: Pick<UiState, 'snapshot' | 'song' | 'solo'>): string[] {
  if (state.snapshot?.settings?.listenPads === false) return [...state.solo];
  const want = new Set<string>();
  for (const pad of state.song?.doc?.pads ?? []) {
    if (pad && pad.enabled !== false) {
      const stem = stemOfSource(pad.rule?.source);
      if (stem) want.add(stem);
    }
  }
  return stemNames.filter((s) => want.has(s));
}

/** Clicks played by the preview, for inspection: {t (song seconds), kind}. */
export const previewTicks: { t: number; kind: string }[] = [];
