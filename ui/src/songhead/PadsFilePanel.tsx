import { isFileChanged } from '../edit/fileSig';
import { useRedrawWhenDue } from '../frame/redrawWhenDue';
import { openPadsFile, savePadsFile } from '../edit/files';
import { useUi } from '../state';
import { useTexts } from '../texts';
import type { SongDoc } from '../model/types';
import { SAVED_SHOWN_MS, fileMessage } from './rules';
import { Marked } from '../icons';

const baseName = (p: string): string => p.split(/[\\/]/).pop() ?? p;
const run = (p: Promise<unknown>) => void p.catch((e) => console.error('[Tamrix] pads file', e));

/** Open, Save and Save as of the pads file, the bound file's chip and the last file message. */
export function PadsFilePanel({ doc }: { doc: SongDoc }) {
  const { t } = useTexts();
  const fileMsg = useUi('fileMsg');
  const changed = isFileChanged(doc);
  const file = typeof doc.file === 'string' ? doc.file : '';
  const msg = fileMessage(fileMsg, doc, Date.now(), t);
  // "Saved" fades after four seconds: draw again when it is due to go.
  useRedrawWhenDue(fileMsg?.kind === 'saved' ? Number(fileMsg.at) || 0 : 0, SAVED_SHOWN_MS);
  return (
    <div className="sh-file">
      <button type="button" className="btn small" title={t('file.openHint')} onClick={() => run(openPadsFile())}>
        <Marked text={'📂 ' + t('file.open')} />
      </button>
      <button
        type="button"
        className={'btn small sh-save' + (changed ? ' warn' : '')}
        title={file ? t('file.saveHint', { path: file }) : t('file.saveNew')}
        onClick={() => run(savePadsFile(false))}
      >
        <Marked text={'💾 ' + t('file.save') + (changed ? ' •' : '')} />
      </button>
      <button type="button" className="btn small" title={t('file.saveAsHint')} onClick={() => run(savePadsFile(true))}>
        {t('file.saveAs')}
      </button>
      {file ? (
        <span className="chip sh-file-chip" title={file}>
          {baseName(file) + (changed ? ' *' : '')}
        </span>
      ) : null}
      {msg ? <span className={'note sh-file-msg ' + msg.kind}>{msg.text}</span> : null}
    </div>
  );
}
