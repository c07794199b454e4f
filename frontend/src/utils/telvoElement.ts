// The record every protocol element travels in between the session layer, which reads replies
// into it, the engine, which reads and writes it, and the services and stores that use it.

/** One protocol element as JSON: the tag name, one text per attribute, text or children. */
export interface TELVOElement {
  _tagName: string;
  /** Present only on an element without children whose trimmed text is not empty. */
  _text?: string;
  /** Present only on an element with at least one child element. */
  _children?: TELVOElement[];
  [attribute: string]: string | TELVOElement[] | undefined;
}
