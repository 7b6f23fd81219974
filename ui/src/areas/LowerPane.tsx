import { useEffect, useState, type ComponentType } from 'react';
import { PadEditor } from '../pads/PadEditor';
import { PadsGrid } from '../pads/PadsGrid';
import { PressPanel } from '../presspanel/PressPanel';
import { useUi } from '../state';

// The target picker (with its Resolume, cue and learn tabs) is not on the first screen: its code loads
// when it first opens. It is held as a plain component rather than through Suspense, whose reveal waits
// on a timer.
let pickerView: ComponentType | null = null;
let pickerLoad: Promise<ComponentType> | null = null;
const loadPicker = () => (pickerLoad ??= import('../targets/TargetPicker').then((m) => (pickerView = m.TargetPicker)));

function LazyTargetPicker() {
  const picker = useUi('picker');
  const [View, setView] = useState<ComponentType | null>(() => pickerView);
  useEffect(() => {
    if (View || !picker) return;
    let live = true;
    loadPicker().then(
      (v) => live && setView(() => v),
      (e) => console.error('[Tamrix] picker', e),
    );
    return () => {
      live = false;
    };
  }, [View, picker]);
  return picker && View ? <View /> : null;
}

export function LowerPane() {
  const lowerH = useUi('lowerH');
  return (
    <section className="lower" style={lowerH !== null ? { height: lowerH } : undefined}>
      <PadsGrid />
      <div className="editor-column">
        <PressPanel />
        <PadEditor />
      </div>
      <LazyTargetPicker />
    </section>
  );
}
