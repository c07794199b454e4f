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
export {
  registerHandler,
  registerRoute,
  registerControl,
  defaultHandlers,
  defaultRoutes,
  HandlerRegistry,
  RouteTable,
} from './routes';
export type {
  HttpContext,
  HttpRoute,
  HttpRouteOptions,
  ControlContext,
  ControlRoute,
  ServerCore,
} from './routes';
export { ProtocolError, ControlError } from './protocol';
export type { RequestContext, RequestHandler, HandlerOptions, RouteAnswer } from './protocol';
export { xmlElement, escapeXml, parseRequestXml } from './xml';
export type { RequestElement } from './xml';
export { totp, hotp, verifyTotp, generateSecret, base32Encode, base32Decode } from './totp';
export { demoAccounts, demoPassword } from './demo';
export { MailControl } from './mail/control';
export type { MailboxInfo, MessageInfo, AttachmentInfo } from './mail/control';
export type { MailSeed, MailboxSeed, OutgoingMessage } from './mail/model';
export type { MessageSeed, AttachmentSeed, Address } from './mail/mime';
export { buildMime, parseMime } from './mail/mime';
export { demoMail, teamMail } from './mail/demo';
export { startWebStandIn } from './standins/web';
export type { WebStandIn, StandInRequest, StandInAnswer, StandInHandler } from './standins/web';
export { startOfficeStandIns } from './standins/office';
export type { OfficeStandIns, OfficeStandInOptions } from './standins/office';
export { startWopiBridge, WOPI_FILES_PATH } from './standins/wopiBridge';
export type { WopiBridgeStandIn } from './standins/wopiBridge';
export { startOfficeEditorStandIn, EDITOR_PAGE_PATH } from './standins/officeEditor';
export type { OfficeEditorStandIn, OfficeEditorFaults } from './standins/officeEditor';
export { htmlToPdf, htmlToText, textToPdf } from './standins/pdf';
export { treeOf, describeTree, subscriptionsOf } from './files/tree';
export type { FilesSeed, FileSeedValue, FileNode } from './files/tree';
export { cardOf, cardXml, cardMessage } from './contacts/cards';
export type { ContactSeed } from './contacts/cards';
export { contactMessages } from './contacts/demo';
export { defaultDirectory } from './contacts/directory';
export type { DirectoryEntry } from './contacts/directory';
