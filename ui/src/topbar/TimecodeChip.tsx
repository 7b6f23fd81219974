import { useEffect, useState } from 'react';
import { clockPosition } from '../events';
import { nowMs, useUi } from '../state';
import { formatTimecode } from './timecode';

/** The recorder's position; re-drawn every 50 ms while its clock runs. */
export function TimecodeChip() {
  const clock = useUi('clock');
  const [, tick] = useState(0);
  useEffect(() => {
    if (!clock.running) return;
    const timer = setInterval(() => tick((n) => n + 1), 50);
    return () => clearInterval(timer);
  }, [clock.running]);
  return (
    <span className="chip tc-chip mono" data-testid="timecode">
      {formatTimecode(clockPosition(clock, nowMs()), clock.fps)}
    </span>
  );
}
