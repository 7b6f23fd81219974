import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { api, orNull } from '../api';
import { uiStore, useUi } from '../state';
import { useTexts, type TextVars } from '../texts';
import { recognizeAddress, type Recognition } from '../recognize/recognize';
import { PressKindBadge } from '../recognize/PressKindBadge';
import { paramTypeText, targetFromRecognition } from '../recognize/targetHelpers';
import type { Target } from '../model/target';
import { compositionRows, listedParams, paramLabel, statusLine, type TreeRow } from './tree';
import type { ResStatus } from '../model/composition';
import './pickers.css';

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** What a tab hands the dialog: a click proposes a candidate, a double-click commits it at once. */
export interface PickHandlers {
  candidate: Target | null;
  onPick(target: Target): void;
  onUse(target: Target): void;
}

/** The Resolume read of the open dialog: the last refresh's status, whether one runs, and the refresh. */
export function useResolumeRead() {
  const [status, setStatus] = useState<ResStatus | null>(null);
  const [running, setRunning] = useState(0);
  const refresh = useCallback(async () => {
    setRunning((n) => n + 1);
    const reply = await orNull(api.resRefresh());
    setRunning((n) => n - 1);
    // A failed call changes nothing.
    if (!isObj(reply)) return;
    if ('comp' in reply) uiStore.setState({ comp: isObj(reply.comp) ? reply.comp : null });
    setStatus(isObj(reply.status) ? (reply.status as ResStatus) : null);
  }, []);
  return { status, busy: running > 0, refresh };
}
export type ResolumeRead = ReturnType<typeof useResolumeRead>;

// Nodes opened once stay open for as long as the page lives.
const openNodes = new Set<string>();

function useOpenNodes() {
  const [, redraw] = useState(0);
  const toggle = useCallback((node: string) => {
    if (!openNodes.delete(node)) openNodes.add(node);
    redraw((n) => n + 1);
  }, []);
  return { isOpen: (node: string) => openNodes.has(node), toggle };
}

/** Picks an element by its address, recognised first; only the latest pick lands. */
function useAddressPick({ onPick, onUse }: PickHandlers) {
  const latest = useRef(0);
  return useCallback(
    (address: string, use: boolean) => {
      const mine = ++latest.current;
      void recognizeAddress(address).then((r) => {
        if (mine !== latest.current) return;
        const target = targetFromRecognition(address, r, 'res');
        if (use) onUse(target);
        else onPick(target);
      });
    },
    [onPick, onUse],
  );
}

const sameAddress = (candidate: Target | null, address: string) => !!candidate?.address && candidate.address.toLowerCase() === address.toLowerCase();

/** An open/close label of a tree node; it never picks anything. */
export function TreeNodeToggle({ node, open, label, onToggle }: { node: string; open: boolean; label: string; onToggle(node: string): void }) {
  return (
    <button
      type="button"
      className="tree-toggle"
      title={node}
      onClick={(e) => {
        e.stopPropagation();
        onToggle(node);
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {(open ? '▾' : '▸') + ' ' + label}
    </button>
  );
}

/** The parameters directly under one node, asked anew whenever the node or the composition changes. */
export function ParamList({
  node,
  search,
  strip,
  after,
  pick,
}: {
  node: string;
  search: string;
  strip?: number;
  after?: string;
  pick: PickHandlers;
}) {
  const { t } = useTexts();
  const comp = useUi('comp');
  const [reply, setReply] = useState<{ node: string; list: unknown } | null>(null);
  useEffect(() => {
    let live = true;
    void orNull(api.resParams(node)).then((list) => {
      if (live) setReply({ node, list });
    });
    return () => {
      live = false;
    };
  }, [node, comp]);
  if (!reply || reply.node !== node) return <div className="param-list pending">…</div>;
  const records = listedParams(reply.list, search);
  if (records.length === 0) return <p className="note param-list none">{t('tgt.noParams')}</p>;
  const target = (r: Recognition) => targetFromRecognition(r.param.address ?? '', r, 'res');
  return (
    <div className="param-list">
      {records.map((r, i) => {
        const address = String(r.param.address ?? '');
        return (
          <div
            key={address + ':' + i}
            className={'tree-row param' + (sameAddress(pick.candidate, address) ? ' marked' : '')}
            onClick={() => pick.onPick(target(r))}
            onDoubleClick={() => pick.onUse(target(r))}
          >
            <PressKindBadge kind={r.kind} />
            <span className="label">{paramLabel(r.name, strip, after)}</span>
            <span className="ptype">{paramTypeText(r, (key, vars) => t(key, vars as TextVars))}</span>
            {r.param.guess ? (
              <span className="guess" title={t('oscid.warn.guess')}>
                ?
              </span>
            ) : null}
            <span className="mono">{address}</span>
          </div>
        );
      })}
    </div>
  );
}

/** The Resolume tab: the refresh with the read's status, then the tree of the composition now held. */
export function ResolumeTab({ read, search, pick }: { read: ResolumeRead; search: string; pick: PickHandlers }) {
  const { t } = useTexts();
  const comp = useUi('comp');
  const nodes = useOpenNodes();
  const choose = useAddressPick(pick);
  const { status, busy } = read;
  const element = (address: string, className: string, body: ReactNode, after?: ReactNode) => (
    <div key={className + address}>
      <div
        className={'tree-row ' + className + (sameAddress(pick.candidate, address) ? ' marked' : '')}
        onClick={() => choose(address, false)}
        onDoubleClick={() => choose(address, true)}
      >
        {body}
        <span className="mono">{address}</span>
      </div>
      {after}
    </div>
  );
  const playing = (on: unknown) => (on ? <span className="tag playing">{t('tgt.playing')}</span> : null);
  const row = (r: TreeRow, i: number): ReactNode => {
    switch (r.type) {
      case 'node': {
        const open = nodes.isOpen(r.node);
        return (
          <div key={'node' + r.node} className="tree-node">
            <TreeNodeToggle node={r.node} open={open} label={r.label} onToggle={nodes.toggle} />
            {open ? <ParamList node={r.node} search={r.search} strip={r.strip} pick={pick} /> : null}
          </div>
        );
      }
      case 'heading':
        return (
          <div key={'heading' + i} className="tree-heading">
            {r.label}
          </div>
        );
      case 'effect': {
        const e = r.effect;
        const open = nodes.isOpen(r.node);
        return element(
          r.address,
          'fx',
          <>
            <PressKindBadge kind="piano" />
            <span className="label">{'✨ ' + (e.name ?? '')}</span>
            <span className="note">{'(' + t('tgt.fxOn') + (e.bypassed ? '' : ' · ' + t('tgt.fxIsOn')) + ')'}</span>
            <TreeNodeToggle node={r.node} open={open} label={t('tgt.params')} onToggle={nodes.toggle} />
          </>,
          open ? <ParamList node={r.node} search="" strip={1} after={e.name} pick={pick} /> : null,
        );
      }
      case 'column':
        return element(
          r.address,
          'column',
          <>
            <PressKindBadge kind="trigger" />
            <span className="label">{'▥ ' + (r.column.name ?? '')}</span>
            {playing(r.column.connected)}
          </>,
        );
      case 'opacity':
        return element(
          r.address,
          'opacity',
          <>
            <PressKindBadge kind="float" />
            <span className="label">{'◐ ' + t('tgt.opacity')}</span>
          </>,
        );
      case 'clip': {
        const c = r.clip;
        const tip = c.piano ? t('ptype.pianoClip') : c.toggle ? t('ptype.toggleClip') : undefined;
        return element(
          r.address,
          'clip',
          <>
            <PressKindBadge kind={c.piano ? 'piano' : 'trigger'} title={tip} />
            <span className="label">{'▶ ' + (c.name ?? '')}</span>
            {playing(c.connected)}
            {c.piano ? <span className="tag">Piano</span> : null}
            {c.toggle ? <span className="tag">Toggle</span> : null}
          </>,
        );
      }
    }
  };
  return (
    <div className="res-tab">
      <div className="res-head">
        <button type="button" className="btn small res-refresh" disabled={busy} onClick={() => void read.refresh()}>
          {busy ? '…' : '↻ ' + t('tgt.resRefresh')}
        </button>
        {status?.ok ? <span className="res-status mono">{statusLine(status, comp, t)}</span> : null}
      </div>
      {!busy && !status?.ok ? <p className="note warn res-none">{t('tgt.resNone') + (status?.error ? ' (' + status.error + ')' : '')}</p> : null}
      {comp ? (
        <>
          <p className="note">{t('tgt.resHint')}</p>
          <div className="res-tree">{compositionRows(comp, search, t).map(row)}</div>
        </>
      ) : null}
    </div>
  );
}
