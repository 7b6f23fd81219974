import { useRef } from 'react';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import { editAction } from '../actions';
import { sendSettings } from '../refused';
import { useFit } from './fit';
import { Logo } from './Logo';
import { TimecodeChip } from './TimecodeChip';
import './topbar.css';
import { Icon, Marked } from '../icons';

type Obj = Record<string, unknown>;

/** A label with a long and a short form; the fitting shows the short one from level 2 on. */
function TwoForm({ long, short }: { long: string; short: string }) {
  return (
    <>
      <span className="long">{long}</span>
      <span className="short">{short}</span>
    </>
  );
}

const openSettings = () => uiStore.setState({ settingsOpen: true });

function Brand({ linked }: { linked: boolean }) {
  const { t } = useTexts();
  return (
    <div className="brand">
      <Logo size={34} />
      {linked ? null : (
        <div className="brand-text">
          <div className="brand-name">
            Tam<b>rix</b>
          </div>
          <div className="tagline">{t('app.tagline')}</div>
        </div>
      )}
    </div>
  );
}

/** The chips of the recorder link: link, and while linked the play, timecode, REC and folder chips. */
function LinkChips({ snap }: { snap: Obj }) {
  const { t } = useTexts();
  const clock = useUi('clock');
  const link = (snap.link ?? {}) as Obj;
  const linked = link.linked === true;
  const tc = (snap.tc ?? {}) as Obj;
  const rec = (tc.rec ?? {}) as Obj;
  const folder = typeof tc.folderName === 'string' ? tc.folderName : '';
  const playText = (clock.running ? t('top.play') : t('top.stop')) + (tc.ltc ? ' · LTC' : '');
  const recording = rec.armed === true && rec.midi === true;
  return (
    <>
      <span
        className="chip mid link-chip"
        data-testid="link-chip"
        title={linked ? `Tovalic ${String(link.tcVer ?? '')} · ${t('top.linked')}` : t('top.notLinked')}
      >
        <span className={'dot' + (linked ? ' on' : '')} />
        <span className="lbl">
          <TwoForm long={t('top.tc')} short={t('top.tcShort')} />
          {linked ? '' : ' · —'}
        </span>
      </span>
      {linked ? (
        <>
          <span className="chip mid play-chip" data-testid="play-chip" title={playText}>
            <span className={'dot' + (clock.running ? ' on' : '')} />
            <span className="lbl">
              <Icon ch={clock.running ? '▶' : '■'} />
              <span className="play-word"> {clock.running ? t('top.play') : t('top.stop')}</span>
              {tc.ltc ? ' · LTC' : ''}
            </span>
          </span>
          <TimecodeChip />
          <span className="chip mid rec-chip" data-testid="rec-chip" title={recording ? t('top.recOn') : t('top.recOff')}>
            <span className={'dot' + (recording ? ' rec' : '')} />
            <span className="lbl">
              <TwoForm long={t('top.rec')} short={t('top.recShort')} />
            </span>
          </span>
          {folder ? (
            <span className="chip mid folder-chip" data-testid="folder-chip" title={`${t('top.folder')}: ${folder}`}>
              <span className="lbl">
                <Icon ch="📁" /> {folder}
              </span>
            </span>
          ) : null}
        </>
      ) : null}
    </>
  );
}

function DeviceChips({ snap }: { snap: Obj }) {
  const { t } = useTexts();
  const res = (snap.resolume ?? {}) as Obj;
  const midi = (snap.midi ?? {}) as Obj;
  const settings = (snap.settings ?? {}) as Obj;
  const resDot = res.ok === true ? ' on' : res.ok === false ? ' err' : '';
  const resTip =
    res.ok === true ? `${String(res.host ?? '')}:${String(res.port ?? '')} · ${String(res.layers ?? '')} layers` : String(res.error ?? '');
  const midiName = typeof midi.name === 'string' ? midi.name : '';
  const midiDot = midiName ? ' on' : settings.midiOut === true ? ' warn' : '';
  return (
    <>
      <button type="button" className="chip click res-chip" data-testid="res-chip" title={resTip} onClick={openSettings}>
        <span className={'dot' + resDot} />
        {t('top.resolume')}
      </button>
      <button
        type="button"
        className="chip click midi-chip"
        data-testid="midi-chip"
        title={midiName || String(midi.error ?? '')}
        onClick={openSettings}
      >
        <span className={'dot' + midiDot} />
        {t('top.midi')}
      </button>
    </>
  );
}

function FiringSwitches({ snap }: { snap: Obj }) {
  const { t } = useTexts();
  const settings = (snap.settings ?? {}) as Obj;
  const armed = settings.arm === true;
  const firing = armed && snap.firing === true;
  return (
    <>
      <span className="seg when" title={t('top.whenHint')} data-testid="when">
        {(['rec', 'play'] as const).map((w) => (
          <button type="button" key={w} className={settings.when === w ? 'on' : ''} onClick={() => void sendSettings({ when: w })}>
            {w === 'rec' ? (
              <TwoForm long={t('top.whenRec')} short={t('top.whenRecShort')} />
            ) : (
              <TwoForm long={t('top.whenPlay')} short={t('top.whenPlayShort')} />
            )}
          </button>
        ))}
      </span>
      <button
        type="button"
        className={'arm' + (armed ? ' on' : '') + (firing ? ' firing' : '')}
        data-testid="arm"
        title={t('top.armHint')}
        onClick={() => void sendSettings({ arm: !armed })}
      >
        {firing ? <Marked text={'● ' + t('top.firing')} /> : t('top.arm') + (armed ? ' ON' : ' OFF')}
      </button>
    </>
  );
}

function Tools() {
  const { t } = useTexts();
  const [undoN, redoN] = useUi('histN');
  return (
    <span className="top-tools">
      <button type="button" className="btn" title={t('top.undo')} disabled={!undoN} onClick={() => editAction('undo')}>
        <Icon ch="↶" />
      </button>
      <button type="button" className="btn" title={t('top.redo')} disabled={!redoN} onClick={() => editAction('redo')}>
        <Icon ch="↷" />
      </button>
      <button type="button" className="btn" data-testid="keys-btn" title={t('top.keys')} onClick={() => uiStore.setState({ keysOpen: true })}>
        <Icon ch="⌨" />
      </button>
      <button type="button" className="btn" data-testid="settings-btn" title={t('top.settings')} onClick={openSettings}>
        <Icon ch="⚙" />
      </button>
    </span>
  );
}

/** The top bar: brand, recorder and device chips, the firing switches and the tools. */
export function TopBar() {
  const snapshot = useUi('snapshot') as Obj | null;
  const ref = useRef<HTMLElement>(null);
  useFit(ref);
  const linked = (snapshot?.link as Obj | undefined)?.linked === true;
  return (
    <header className="top-bar" ref={ref} data-fit="0">
      <Brand linked={linked} />
      {snapshot ? (
        <>
          <div className="top-chips">
            <LinkChips snap={snapshot} />
            <DeviceChips snap={snapshot} />
          </div>
          <div className="top-fill" />
          <FiringSwitches snap={snapshot} />
          <Tools />
        </>
      ) : (
        <div className="top-fill" />
      )}
    </header>
  );
}
