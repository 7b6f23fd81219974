import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorScreen } from '../frame/ErrorScreen';
import { startEvents } from '../events';
import { exposeHooks } from './hooks';
import { installPointerShim } from '../pointerShim';
import { loadLowerHeight } from '../lanes';
import { uiStore } from '../state';
import '../fonts.css';
import '../style.css';

// A face is only fetched once a layout needs it, so the first layout would be drawn in a system face
// (looked up through the system's font service) and laid out all over again when ours arrive. The
// faces are preloaded with the page, and a small script of the page (index.html) has them decoded as
// soon as the style sheet is in. The first render waits for them: on a busy machine they can still be
// decoding when this script has run, and a frame drawn before then would be laid out twice, the first
// time in the system's faces. Asking again here gives the same promise as that first ask.
const faces: Promise<unknown>[] = [];
try {
  document.fonts?.forEach((face) => {
    if (face.status !== 'loaded') faces.push(face.load().catch(() => {}));
  });
} catch {
  /* no font loading interface: the faces load with the first layout */
}
installPointerShim();
exposeHooks();
// The lower pane's stored height is in the store before the first render, so that the first frame is
// laid out at that height (the store's fields read by a view only reach it after the first frame when
// they change during that frame's commit).
const lowerH = loadLowerHeight();
if (lowerH !== null) uiStore.setState({ lowerH });
// The state is asked for before the first render: its reply then comes while React builds the frame,
// and when it is in by then, the first draw is the full one (songs list and open song) instead of an
// empty frame drawn and laid out once more when the reply lands.
startEvents().catch((e) => console.error('[Tamrix] events', e));
const root = document.getElementById('root');
const draw = () => {
  if (root)
    createRoot(root).render(
      <ErrorScreen>
        <App />
      </ErrorScreen>,
    );
};
// A face that neither loads nor fails (a stalled request) must not keep the window empty: past a
// second the page is drawn in whatever faces it has.
const FACE_WAIT_MS = 1000;
if (faces.length === 0) draw();
else void Promise.race([Promise.all(faces), new Promise((done) => setTimeout(done, FACE_WAIT_MS))]).then(draw);
