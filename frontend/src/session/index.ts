// The server session layer: protocol client, session monitor, transports and host detection.
export * from './telvoClient';
export * from './envelope';
export * from './signIn';
export * from './longPoll';
export * from './sessionLoss';
export * from './sessionMonitor';
export * from './transport';
export * from './platform';
export { storageGet, storageSet, storageRemove } from './storage';
export { errorText, redact } from './errors';
export {
  escapeXml,
  parseXml,
  toTELVOElement,
  findFirst,
  findAll,
  attr,
  XmlParseError,
  preparedElement,
  serializeElement,
  type PreparedElement,
  type TELVOElement,
  type XmlNode,
} from './xml';
