// The shapes of the Resolume composition summary and of the last read's status, as the program sends
// them; kept apart from the picker's code so the page's store can name them without importing it.
export interface CompEffect {
  name?: string;
  osc?: string;
  bypassed?: boolean;
}
export interface CompClip {
  index?: number;
  name?: string;
  empty?: boolean;
  connected?: boolean;
  piano?: boolean;
  toggle?: boolean;
}
export interface CompLayer {
  index?: number;
  name?: string;
  clips?: CompClip[];
  effects?: CompEffect[];
}
export interface CompColumn {
  index?: number;
  name?: string;
  connected?: boolean;
}
export interface CompGroup {
  index?: number;
  name?: string;
  effects?: CompEffect[];
}
export interface CompSummary {
  nParams?: number;
  effects?: CompEffect[];
  columns?: CompColumn[];
  groups?: CompGroup[];
  layers?: CompLayer[];
  [key: string]: unknown;
}

/** What the last `resolume_refresh` said about the read. */
export interface ResStatus {
  ok?: boolean;
  host?: string;
  port?: number;
  layers?: number;
  clips?: number;
  ms?: number;
  tempo?: number | null;
  error?: string;
}
