import { Suspense, lazy, useLayoutEffect } from 'react';
import { shellBridge } from '../bridge';
import { startEvents } from '../events';
import { openPaths } from '../edit/files';
import { ConfirmOverlay } from '../frame/ConfirmOverlay';
import { SplitBar } from '../frame/SplitBar';
import { handleKey } from './keys';
import { startMenus } from '../menus';
import { uiStore, useUi } from '../state';
import { startUiSize } from '../uiSize';
import { LowerPane } from '../areas/LowerPane';
import { SongHead } from '../areas/SongHead';
import { SongsColumn } from '../songs/SongsColumn';
import { StatusBar } from '../areas/StatusBar';
import { TopBar } from '../topbar/TopBar';
import { KeysHelp } from '../topbar/KeysHelp';

const logged = (what: string, run: () => unknown) => {
  try {
    const r = run();
    if (r instanceof Promise) r.catch((e) => console.error('[Tamrix]', what, e));
  } catch (e) {
    console.error('[Tamrix]', what, e);
  }
};

// The settings panel (with the check panel) is opened now and then: its code loads on first opening,
// not with the page.
const SettingsPanel = lazy(() => import('../settings/SettingsPanel').then((m) => ({ default: m.SettingsPanel })));

function LazySettingsPanel() {
  const open = useUi('settingsOpen');
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <SettingsPanel />
    </Suspense>
  );
}

/** Registers dropped files and opens the first one that registers. */
export async function openDropped(paths: string[]): Promise<void> {
  await openPaths(paths);
}

export function App() {
  // The start steps run as soon as the root is in the document, before the first paint.
  useLayoutEffect(() => {
    logged('events', startEvents);
    // The interface size reads its stored factors and asks the shell for the window's size: the answer
    // comes after the first frame in any case, so the storage is read once that frame is drawn, off the
    // first draw's path.
    const sizeFrame = requestAnimationFrame(() => setTimeout(() => logged('ui scale', startUiSize), 0));
    logged('menu', startMenus);
    const onKey = (e: KeyboardEvent) => {
      try {
        handleKey(e);
      } catch (err) {
        console.error('[Tamrix] keys', err);
      }
    };
    window.addEventListener('keydown', onKey);
    const stopDrop = shellBridge()?.onDrop?.((paths) => void openDropped(paths));
    return () => {
      cancelAnimationFrame(sizeFrame);
      window.removeEventListener('keydown', onKey);
      if (typeof stopDrop === 'function') stopDrop();
    };
  }, []);

  return (
    <div className="app">
      <TopBar />
      <main className="main">
        <SongsColumn />
        <div className="centre" onPointerDown={() => uiStore.setState({ area: 'song' })}>
          <SongHead />
          <SplitBar />
          <LowerPane />
        </div>
      </main>
      <StatusBar />
      <LazySettingsPanel />
      <KeysHelp />
      <ConfirmOverlay />
    </div>
  );
}
