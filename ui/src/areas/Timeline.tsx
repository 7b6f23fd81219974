// The timeline lives in src/timeline/.
export { Timeline } from '../timeline/Timeline';
