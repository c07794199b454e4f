/** One protocol element as the engine reads it (attributes are the other, string-valued keys). */
export interface TELVOElement {
  _tagName: string;
  _text?: string;
  _children?: TELVOElement[];
  [attribute: string]: string | TELVOElement[] | undefined;
}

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
