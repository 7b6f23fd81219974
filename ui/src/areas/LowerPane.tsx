import { PadEditor } from '../pads/PadEditor';
import { PadsGrid } from '../pads/PadsGrid';
import { useUi } from '../state';
import { TargetPicker } from '../targets/TargetPicker';

export function LowerPane() {
  const lowerH = useUi('lowerH');
  return (
    <section className="lower" style={lowerH !== null ? { height: lowerH } : undefined}>
      <PadsGrid />
      <PadEditor />
      <TargetPicker />
    </section>
  );
}
