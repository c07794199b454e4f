// The server session layer: protocol client, session monitor, transports and host detection.
export * from './telvoClient';
export * from './sessionMonitor';
export * from './transport';
export * from './platform';
export { errorText, redact } from './errors';
export { parseXml, toTELVOElement, XmlParseError, type XmlNode } from './xml';
