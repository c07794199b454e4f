// The server session layer, one module per concern:
//   telvoClient     the protocol client: numbered requests, async handlers, handle names
//   envelope        writing requests, reading replies, telling a lost session from an answer
//   signIn          sign-in, second factor, resume and sign-out
//   longPoll        the waiting request that brings the server's pushed elements
//   sessionLoss     the one event by which the client reports a lost session
//   sessionMonitor  keep-alive, the session state the frame shows, the capability probe
//   transport       how one HTTP exchange is carried (directly, or through a host's relay)
//   platform        which host the page runs in, and `sorviInvoke`, the road to the shell
//   tasks           server task programs: the start's parameters, its reference, its events' JSON
//   xml, json, storage, errors   reading XML, host reports, page storage and failure texts
export * from './telvoClient';
export * from './envelope';
export * from './signIn';
export * from './longPoll';
export * from './sessionLoss';
export * from './sessionMonitor';
export * from './transport';
export * from './platform';
export * from './tasks';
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
