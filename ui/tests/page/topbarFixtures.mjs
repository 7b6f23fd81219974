// Replies for the top bar, keys and settings tests.
import { appInfo, snapshot, stemsNone } from './fixtures.mjs';

export function linkedSnapshot({ lang = 'en', when = 'rec', arm = false, firing = false, rec = {}, folderName = 'Show A', cues = [] } = {}) {
  const base = snapshot({ lang });
  return {
    ...base,
    settings: {
      ...base.settings,
      when,
      arm,
      latencyMs: 40,
      liveOsc: true,
      midiOut: true,
      midiPort: '',
      resolume: { host: '10.0.0.5', restPort: 8080, oscPort: 7000, oscFromTc: false },
      bpmSync: { on: false, everyBars: 4 },
    },
    link: { linked: true, tcVer: '2.4.1' },
    tc: { rec: { armed: false, midi: false, ...rec }, ltc: false, folder: 'f1', folderName, cues, outs: [], songs: [] },
    resolume: { ok: true, host: '10.0.0.5', port: 7000, layers: 3, error: '' },
    midi: { name: 'Tamrix', error: '' },
    firing,
    schedule: { events: 12 },
  };
}

export const baseFixtures = (snap, more = {}) => ({
  get_state: snap,
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  midi_ports: ['IAC Bus 1', 'Tamrix'],
  resolume_prefs: { app: '' },
  res_check_status: { running: false },
  ...more,
});
