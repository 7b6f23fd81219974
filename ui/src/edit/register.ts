// The edit actions of the menus and keys, and the undo history, ready as soon as the page starts.
import { registerAction } from '../actions';
import { openAudio, openPadsFile, savePadsFile } from './files';
import { redo, startHistory, undo } from './history';

startHistory();
registerAction('undo', undo);
registerAction('redo', redo);
registerAction('save', () => savePadsFile(false));
registerAction('saveAs', () => savePadsFile(true));
registerAction('open', () => openPadsFile());
registerAction('openAudio', openAudio);
