// Replies of the native side as the page tests need them.

export const hashOf = (i) => i.toString(16).padStart(16, '0');

export function snapshot({ lang = 'vi', lastSong, songs = [], fired = 0 } = {}) {
  return {
    settings: { lang, lastSong, showLanes: ['kick', 'snare', 'clap', 'hat'] },
    link: { linked: false, tcVer: '' },
    tc: null,
    resolume: null,
    midi: { name: '', error: '' },
    firing: false,
    fired,
    schedule: { events: 0 },
    songs,
  };
}

export function snapSong(hash, { name = 'Song ' + hash.slice(-3), state = 'ready', pads = [3, 5], placed = [] } = {}) {
  return {
    hash,
    name,
    duration: 180,
    local: true,
    bpm: 128,
    status: { state, progress: state === 'ready' ? 1 : 0.4, error: '' },
    placed,
    pads: pads.map((n, i) => ({ id: 'p' + (i + 1), n })),
  };
}

export function songData(hash, { name = 'Song', analysis = { duration: 180, bpm: 128, beatsPerBar: 4 }, presses = [[], []] } = {}) {
  return {
    doc: {
      hash,
      name,
      duration: 180,
      bpm: null,
      beatsPerBar: 4,
      downbeatShift: 0,
      pads: [
        { id: 'p1', name: 'Kick', enabled: true, rule: { source: 'kick' }, targets: [] },
        { id: 'p2', name: 'Snare', enabled: true, rule: { source: 'snare' }, targets: [] },
      ],
      path: '/music/' + name + '.wav',
      file: '',
      fileSig: '',
    },
    status: { state: analysis ? 'ready' : 'analyzing', progress: analysis ? 1 : 0.3, error: '' },
    analysis,
    presses,
  };
}

export const appInfo = { version: '1.6.1', os: 'linux', arch: 'x86_64', dataDir: '/tmp/tamrix', tcPort: 11449 };
export const stemsNone = { state: 'none', progress: 0, error: '' };
