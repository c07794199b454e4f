export type { TELVOElement } from '../utils/telvoElement';

/** Date parts of a protocol date ("20260118T201547"). */
export interface DateParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  min: number;
  sec: number;
}

/** The preset names of access rights. */
export type RightsPreset = 'none' | 'readOnly' | 'readWrite' | 'editor' | 'full' | 'custom';
