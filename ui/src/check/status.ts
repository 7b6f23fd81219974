// The Resolume check's status as the panel shows it, from the replies of the check commands.

export interface CheckShown {
  running: boolean;
  report?: string;
  progress?: string;
  summary?: string;
  problem?: string;
  secs?: number;
  rc?: number | null;
  errors?: string[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** A status reply of a check of this session (it has `running` and a report), else null. */
export function shownStatus(reply: unknown): CheckShown | null {
  if (!isObj(reply) || typeof reply.running !== 'boolean' || !text(reply.report)) return null;
  return {
    running: reply.running,
    report: text(reply.report),
    progress: text(reply.progress),
    summary: text(reply.summary),
    problem: text(reply.problem),
    secs: typeof reply.secs === 'number' && Number.isFinite(reply.secs) ? reply.secs : 0,
    rc: typeof reply.rc === 'number' ? reply.rc : null,
    errors: Array.isArray(reply.errors) ? reply.errors.filter((e): e is string => typeof e === 'string') : [],
  };
}

/** The shown status after a start reply. */
export function startedStatus(reply: unknown): CheckShown {
  if (isObj(reply) && reply.ok === true) return { running: true, report: text(reply.report), progress: '', summary: '' };
  return { running: false, problem: (isObj(reply) && text(reply.error)) || '?' };
}

/** The status line: progress while running, else the summary or the problem; null when there is none. */
export function statusLine(s: CheckShown | null, checking: string): string | null {
  if (!s) return null;
  if (s.running) return `${checking} ${s.progress ?? ''} (${s.secs ?? 0} s)`;
  return s.summary || s.problem || null;
}

export function statusTone(s: CheckShown): '' | 'ok' | 'err' {
  if (typeof s.rc !== 'number') return '';
  return s.rc === 0 ? 'ok' : 'err';
}
