// The machine the page runs on, as the browser names it.

/** A Mac: the browser's platform name, else its user agent, says so. */
export function isMac(): boolean {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  const platform = (nav as Navigator & { userAgentData?: { platform?: string } })?.userAgentData?.platform || nav?.platform;
  return /mac/i.test(platform || nav?.userAgent || '');
}
