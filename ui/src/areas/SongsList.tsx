// The songs column lives in src/songs/.
export { SongsColumn as SongsList } from '../songs/SongsColumn';
