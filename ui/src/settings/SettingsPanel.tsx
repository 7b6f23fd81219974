import { useEffect, useState } from 'react';
import { api, orNull } from '../api';
import { CommandNote } from '../frame/CommandNote';
import { loadSong } from '../events';
import { Overlay } from '../frame/Overlay';
import { isMac } from '../menus';
import { uiStore, useUi } from '../state';
import { setLanguage, useTexts } from '../texts';
import { setUiAuto, stepUiScale } from '../uiSize';
import { CheckPanel } from '../check/CheckPanel';
import { sendSettings } from '../refused';
import { NumberInput, SettingsField, TextInput } from './fields';
import { clampLatency, hostOrLocal, listedPorts, recordPatch } from './parse';
import './settings.css';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The controls show what the snapshot holds; a refusal is said, and a typed field shows the stored value again. */
const send = (patch: Obj) => sendSettings(patch);
const close = () => uiStore.setState({ settingsOpen: false });

function MidiRow({ settings, midi, windows }: { settings: Obj; midi: Obj; windows: boolean }) {
  const { t } = useTexts();
  const [ports, setPorts] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void orNull(api.midiPorts()).then((r) => {
      if (live && Array.isArray(r)) setPorts(listedPorts(r, isMac()));
    });
    return () => {
      live = false;
    };
  }, []);
  const current = typeof settings.midiPort === 'string' ? settings.midiPort : '';
  const hint = windows ? t('set.midiWinHint') : midi.error ? String(midi.error) : midi.name ? '● ' + String(midi.name) : undefined;
  return (
    <SettingsField label={t('set.midiPort')} hint={hint}>
      <select value={current} data-testid="midi-port" onChange={(e) => void send({ midiPort: e.target.value })}>
        <option value="">{windows ? '—' : t('set.midiVirtual')}</option>
        {ports.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
        {current && !ports.includes(current) ? <option value={current}>{current}</option> : null}
      </select>
    </SettingsField>
  );
}

function SizeRow() {
  const { t } = useTexts();
  const ui = useUi('ui');
  return (
    <SettingsField label={t('set.ui')} hint={t('set.uiHint')}>
      <label className="check">
        <input type="checkbox" checked={ui.auto !== false} onChange={(e) => setUiAuto(e.target.checked)} />
        {t('set.uiAuto')}
      </label>
      <div className="size-row">
        <span>{t('set.uiSize')}</span>
        <button type="button" className="btn small" onClick={() => stepUiScale(-1)}>
          −
        </button>
        <span className="mono" data-testid="ui-percent">
          {Math.round((ui.scale || 1) * 100)}%
        </span>
        <button type="button" className="btn small" onClick={() => stepUiScale(1)}>
          +
        </button>
        <button type="button" className="btn small" onClick={() => stepUiScale(0)}>
          {t('set.uiFit')}
        </button>
      </div>
    </SettingsField>
  );
}

function ResolumeRead() {
  const { t } = useTexts();
  const [status, setStatus] = useState<Obj | null>(null);
  const refresh = async () => {
    const reply = await orNull(api.resRefresh());
    const r = isObj(reply) ? reply : null;
    setStatus(isObj(r?.status) ? r.status : { ok: false, error: '?' });
    if (r && 'comp' in r) uiStore.setState({ comp: isObj(r.comp) ? r.comp : null });
  };
  let note = null;
  if (status?.ok === true)
    note = (
      <div className="note ok" data-testid="res-read">
        OK · {String(status.layers ?? 0)} layers · {String(status.clips ?? 0)} clips · {String(status.ms ?? 0)} ms
      </div>
    );
  else if (status)
    note = (
      <div className="note err" data-testid="res-read">
        {status.webOff ? t('set.resWebOff') : String(status.error ?? '')}
      </div>
    );
  return (
    <div className="res-read">
      <button type="button" className="btn" onClick={() => void refresh()}>
        ↻ {t('tgt.resRefresh')}
      </button>
      {note}
    </div>
  );
}

function FilesRow() {
  const { t } = useTexts();
  const hash = useUi('hash');
  const song = useUi('song');
  const exportPads = async () => {
    if (!hash) return;
    const path = await api.pickSave((song?.doc?.name || 'pads') + '.tamrix');
    if (path) await orNull(api.exportSong(hash, path));
  };
  const importPads = async () => {
    if (!hash) return;
    const path = await api.pickOpen();
    if (!path) return;
    await orNull(api.importPads(hash, path));
    await loadSong(hash);
  };
  return (
    <div className="set-files">
      <button type="button" className="btn" disabled={!hash || !song} onClick={() => void exportPads()}>
        {t('set.export')}
      </button>
      <button type="button" className="btn" disabled={!hash || !song} onClick={() => void importPads()}>
        {t('set.import')}
      </button>
    </div>
  );
}

/** The settings panel: every control sends its `set_settings` patch and shows the snapshot's value. */
export function SettingsPanel() {
  const open = useUi('settingsOpen');
  const snapshot = useUi('snapshot');
  const info = useUi('info');
  const { t } = useTexts();
  if (!open || !snapshot) return null;
  const settings = (snapshot.settings ?? {}) as Obj;
  const res = (isObj(settings.resolume) ? settings.resolume : {}) as Obj;
  const bpm = (isObj(settings.bpmSync) ? settings.bpmSync : {}) as Obj;
  const linked = snapshot.link?.linked === true;
  const windows = info?.os === 'windows';
  return (
    <Overlay
      className="settings"
      label={t('set.title')}
      onBackdrop={close}
      header={
        <div className="set-head">
          <h2>{t('set.title')}</h2>
          <span className="note">Tamrix {String(info?.version ?? '')}</span>
        </div>
      }
      footer={
        <>
          <CommandNote />
          <button type="button" className="btn" data-testid="settings-close" onClick={close}>
            {t('set.close')}
          </button>
        </>
      }
    >
      <div className="set-cols" data-testid="settings">
        <div className="set-col">
          <SettingsField label={t('set.lang')}>
            <select
              value={settings.lang === 'en' ? 'en' : 'vi'}
              data-testid="set-lang"
              onChange={(e) => {
                setLanguage(e.target.value);
                void send({ lang: e.target.value });
              }}
            >
              <option value="vi">Tiếng Việt</option>
              <option value="en">English</option>
            </select>
          </SettingsField>
          <SettingsField label={t('set.latency')} hint={t('set.latencyHint')}>
            <NumberInput testId="set-latency" value={settings.latencyMs} onSave={(v) => send({ latencyMs: clampLatency(v) })} />
          </SettingsField>
          <SettingsField label="">
            <label className="check">
              <input type="checkbox" checked={settings.liveOsc === true} onChange={(e) => void send({ liveOsc: e.target.checked })} />
              {t('set.liveOsc')}
            </label>
            <label className="check">
              <input type="checkbox" checked={settings.midiOut === true} onChange={(e) => void send({ midiOut: e.target.checked })} />
              {t('set.midiOut')}
            </label>
          </SettingsField>
          <MidiRow settings={settings} midi={(snapshot.midi ?? {}) as Obj} windows={windows} />
          <hr />
          <SizeRow />
          <hr />
          <SettingsField label="">
            <label className="check">
              <input
                type="checkbox"
                checked={bpm.on === true}
                onChange={(e) => void send(recordPatch(settings, 'bpmSync', 'on', e.target.checked))}
              />
              {t('set.bpmSync')}
            </label>
          </SettingsField>
          <div className="note set-hint">{t('set.bpmSyncHint')}</div>
          <SettingsField label={`${t('set.every')} (${t('set.bars')})`}>
            <select
              value={String(bpm.everyBars ?? 4)}
              onChange={(e) => void send(recordPatch(settings, 'bpmSync', 'everyBars', Number(e.target.value)))}
            >
              {[1, 2, 4, 8, 16].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </SettingsField>
        </div>
        <div className="set-col">
          <SettingsField label={t('set.resHost')}>
            <TextInput testId="set-host" value={res.host} onSave={(v) => send(recordPatch(settings, 'resolume', 'host', hostOrLocal(v)))} />
          </SettingsField>
          <SettingsField label={t('set.resRest')}>
            <NumberInput testId="set-rest" step={1} value={res.restPort} onSave={(v) => send(recordPatch(settings, 'resolume', 'restPort', v))} />
          </SettingsField>
          <SettingsField label={t('set.resOsc')} hint={res.oscFromTc === true && linked ? t('set.oscFromTcOn') : undefined}>
            <NumberInput testId="set-osc" step={1} value={res.oscPort} onSave={(v) => send(recordPatch(settings, 'resolume', 'oscPort', v))} />
            <label className="check">
              <input
                type="checkbox"
                checked={res.oscFromTc === true}
                onChange={(e) => void send(recordPatch(settings, 'resolume', 'oscFromTc', e.target.checked))}
              />
              {t('set.oscFromTc')}
            </label>
          </SettingsField>
          <ResolumeRead />
          <CheckPanel />
          <hr />
          <FilesRow />
          <div className="note">
            {t('set.data')}: <span className="mono">{String(info?.dataDir ?? '')}</span>
          </div>
          <div className="note">{t('tip.flow')}</div>
        </div>
      </div>
    </Overlay>
  );
}
