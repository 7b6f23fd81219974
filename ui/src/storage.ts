// The page's own key-value storage; every key begins "tamrix.". A storage that refuses is ignored.

export function readKey(key: string, session = false): string | null {
  try {
    return (session ? sessionStorage : localStorage).getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null, session = false): void {
  try {
    const s = session ? sessionStorage : localStorage;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    /* storage unavailable: the preference lasts for this page only */
  }
}

export const KEYS = {
  uiUser: 'tamrix.uiUser',
  uiAuto: 'tamrix.uiAuto',
  uiZ: 'tamrix.uiZ',
  laneH: 'tamrix.laneH.',
  lowerH: 'tamrix.lowerH',
} as const;
