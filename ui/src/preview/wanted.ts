// Which separated tracks the preview should let the user hear.
import { isRuleSource, type RuleSource } from '../model/sources';
import type { UiState } from '../state';

/** The separated tracks, in the order the split gives them. */
export const stemNames = ['kick', 'snare', 'hat', 'bass', 'vocals', 'other'] as const;

export type StemName = (typeof stemNames)[number];

const stemBySource: Record<RuleSource, StemName | null> = {
  phrase: null,
  bar: null,
  beat: null,
  kick: 'kick',
  snareonly: 'snare',
  clap: 'snare',
  snare: 'snare',
  hat: 'hat',
  offbeat: null,
  bass: 'bass',
  vocal: 'vocals',
  accent: null,
  hit: null,
  section: null,
  drop: null,
  build: null,
  cut: null,
  break: null,
  fill: null,
  manual: null,
};

/** The stem a pad's rule source is heard through, or null for sources that have none. */
export function stemOfSource(source: unknown): StemName | null {
  return isRuleSource(source) ? stemBySource[source] : null;
}

/** Following the pads is on unless the setting is exactly false. */
export const followsPads = (state: Pick<UiState, 'snapshot'>): boolean => state.snapshot?.settings?.listenPads !== false;

/** The stems to hear: the enabled pads' instruments while following the pads, else the hand-picked ones. */
export function wantedStems(state: Pick<UiState, 'snapshot' | 'song' | 'solo'>): string[] {
  const want = new Set<string>();
  if (followsPads(state)) {
    for (const pad of state.song?.doc?.pads ?? []) {
      if (pad && pad.enabled !== false) {
        const stem = stemOfSource(pad.rule?.source);
        if (stem) want.add(stem);
      }
    }
  } else {
    for (const s of state.solo) want.add(s);
  }
  return stemNames.filter((s) => want.has(s));
}
