import { PadEditor } from '../pads/PadEditor';
import { PadsGrid } from '../pads/PadsGrid';
import { PressPanel } from '../presspanel/PressPanel';
import { useUi } from '../state';
import { TargetPicker } from '../targets/TargetPicker';

export function LowerPane() {
  const lowerH = useUi('lowerH');
  return (
    <section className="lower" style={lowerH !== null ? { height: lowerH } : undefined}>
      <PadsGrid />
      <div className="editor-column">
        <PressPanel />
        <PadEditor />
      </div>
      <TargetPicker />
    </section>
  );
}
