// The rule sources a pad can follow, in the order the rule editor's menu lists them. Every table that
// maps a source to something (its rows in the editor, its preview click, its stem) is keyed by this
// union, so adding a source here makes the type check point at each of them.

export const RULE_SOURCES = [
  'phrase',
  'bar',
  'beat',
  'kick',
  'snareonly',
  'clap',
  'snare',
  'hat',
  'offbeat',
  'bass',
  'vocal',
  'accent',
  'hit',
  'section',
  'drop',
  'build',
  'cut',
  'break',
  'fill',
  'manual',
] as const;

export type RuleSource = (typeof RULE_SOURCES)[number];

const known: ReadonlySet<string> = new Set(RULE_SOURCES);

/** A source this page knows; documents may carry other texts, which read as unknown. */
export const isRuleSource = (v: unknown): v is RuleSource => typeof v === 'string' && known.has(v);
