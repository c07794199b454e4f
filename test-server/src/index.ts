// What tests and later vocabularies use of the test server.
export { startTestServer, FaultSwitches } from './server';
export type {
  TestServer,
  TestServerOptions,
  Fault,
  LoggedRequest,
  RouteKind,
  RawRoute,
  RawAnswer,
} from './server';
export { AccountStore } from './store';
export type { Account, AccountSeed, Session, GoneMode } from './store';
export { registerHandler, defaultHandlers, HandlerRegistry, ProtocolError } from './handlers';
export type { RequestContext, RequestHandler, HandlerOptions } from './handlers';
export { xmlElement, escapeXml, parseRequestXml } from './xml';
export type { RequestElement } from './xml';
export { totp, hotp, verifyTotp, generateSecret, base32Encode, base32Decode } from './totp';
export { demoAccounts, demoPassword } from './demo';
