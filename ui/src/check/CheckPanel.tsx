import { useEffect, useState } from 'react';
import { api, orNull } from '../api';
import { useTexts } from '../texts';
import { shownStatus, startedStatus, statusLine, statusTone, type CheckShown } from './status';
import './check.css';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const POLL_MS = 1000;
const SHOWN_ERRORS = 8;

/** A port of Resolume's preferences: its number, "OFF" first when switched off, "—" when absent. */
function portText(v: unknown, off: string): string {
  if (!isObj(v)) return '—';
  const port = v.port == null ? '—' : String(v.port);
  return v.on === false ? `${off} ${port}` : port;
}

function PrefsNote({ prefs }: { prefs: Obj | null }) {
  const { t } = useTexts();
  if (!prefs || !prefs.app) return <div className="note">{t('set.resNoPrefs')}</div>;
  const off = t('set.resOff');
  const sendTo = isObj(prefs.sendTo) ? prefs.sendTo : null;
  const inOff = isObj(prefs.oscIn) && prefs.oscIn.on === false;
  const webOff = isObj(prefs.web) && prefs.web.on === false;
  return (
    <div className="note" data-testid="res-prefs">
      {t('set.resPrefs', {
        app: String(prefs.app),
        ver: String(prefs.version ?? ''),
        inn: portText(prefs.oscIn, off),
        web: portText(prefs.web, off),
      })}
      {sendTo ? (
        <>
          {' · '}
          <b>{t('set.resSendTo', { host: String(sendTo.host ?? ''), port: String(sendTo.port ?? '') })}</b>
        </>
      ) : null}
      {inOff ? <div className="note err">{t('set.resInOff')}</div> : null}
      {webOff ? <div className="note err">{t('set.resWebOff')}</div> : null}
    </div>
  );
}

/** The Resolume check inside the settings panel: preferences, start with confirmation, polling, stop. */
export function CheckPanel() {
  const { t } = useTexts();
  const [prefs, setPrefs] = useState<Obj | null>(null);
  const [status, setStatus] = useState<CheckShown | null>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    let live = true;
    void orNull(api.resPrefs()).then((r) => {
      if (live && isObj(r)) setPrefs(r);
    });
    void orNull(api.resCheckStatus()).then((r) => {
      const s = shownStatus(r);
      if (live && s) setStatus(s);
    });
    return () => {
      live = false;
    };
  }, []);

  const running = status?.running === true;
  useEffect(() => {
    if (!running) return;
    let live = true;
    const timer = setInterval(() => {
      void orNull(api.resCheckStatus()).then((r) => {
        const s = shownStatus(r);
        if (live && s) setStatus(s);
      });
    }, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [running]);

  const start = async (all: boolean) => {
    setAsking(false);
    setStatus(startedStatus(await orNull(api.resCheckStart(all))));
  };
  const stop = async () => {
    await orNull(api.resCheckStop());
    setStatus((s) => ({ ...(s ?? {}), running: false, problem: t('set.resCheckStopped') }));
  };

  const line = statusLine(status, t('set.resChecking'));
  return (
    <div className="check-panel" data-testid="check-panel">
      <PrefsNote prefs={prefs} />
      <div className="check-buttons">
        {running ? (
          <button type="button" className="btn" data-testid="check-stop" onClick={() => void stop()}>
            ■ {t('set.resCheckStopBtn')}
          </button>
        ) : (
          <button type="button" className="btn" data-testid="check-start" onClick={() => setAsking(true)}>
            {t('set.resCheck')}
          </button>
        )}
        {!running && status?.report ? (
          <button type="button" className="btn" data-testid="check-open" onClick={() => void orNull(api.openPath(status.report as string))}>
            {t('set.resCheckOpen')}
          </button>
        ) : null}
      </div>
      {asking ? (
        <div className="check-confirm" data-testid="check-confirm">
          <p>{t('set.resCheckWarn')}</p>
          <div className="check-buttons">
            <button type="button" className="btn primary" data-testid="check-go" onClick={() => void start(false)}>
              {t('set.resCheckGo')}
            </button>
            <button type="button" className="btn" data-testid="check-all" onClick={() => void start(true)}>
              {t('set.resCheckAll')}
            </button>
            <button type="button" className="btn" onClick={() => setAsking(false)}>
              {t('confirm.cancel')}
            </button>
          </div>
        </div>
      ) : null}
      {status && line ? (
        <div className={'check-line mono ' + statusTone(status)} data-testid="check-line">
          {line}
        </div>
      ) : null}
      {status && !status.running
        ? (status.errors ?? []).slice(0, SHOWN_ERRORS).map((e, i) => (
            <div key={i} className="check-error mono">
              {e}
            </div>
          ))
        : null}
    </div>
  );
}
