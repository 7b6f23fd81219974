import { Overlay } from '../frame/Overlay';
import { isMac } from '../menus';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import { KEY_GROUPS, keyLabel } from './keysTable';

const close = () => uiStore.setState({ keysOpen: false });

/** The keys help, shown while `keysOpen`. */
export function KeysHelp() {
  const open = useUi('keysOpen');
  const { t } = useTexts();
  if (!open) return null;
  const mac = isMac();
  return (
    <Overlay
      className="keys-help"
      label={t('keys.title')}
      onBackdrop={close}
      header={
        <div className="keys-head">
          <h2>⌨ {t('keys.title')}</h2>
          <button type="button" className="btn small" onClick={close} aria-label={t('set.close')}>
            ✕
          </button>
        </div>
      }
    >
      <div className="keys-groups">
        {KEY_GROUPS.map((g) => (
          <section key={g.title} className="keys-group">
            <h3>{t(g.title)}</h3>
            <table>
              <tbody>
                {g.rows.map(([label, text]) => (
                  <tr key={text}>
                    <td className="key-label mono">{keyLabel(label, mac)}</td>
                    <td>{t(text)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))}
      </div>
      <p className="note keys-note">{t('keys.note')}</p>
    </Overlay>
  );
}
