// A session's two addresses: "/Session/<id>/sync" takes numbered requests and answers them in
// order; "/Session/<id>/" is the long poll that hands out queued elements numbered by respSeq.

// Node's own timers, bound at import: tests that fake the page's timers leave the server's alone.
import { clearTimeout, setTimeout } from 'node:timers';
import { ProtocolError, type RouteAnswer } from '../protocol';
import { goneAnswer, telvoAnswer, xmlAnswer } from '../reply';
import { registerRoute, type HttpContext, type ServerCore } from '../routes';
import type { Session } from '../store';
import { xmlElement, type RequestElement } from '../xml';

async function answerRequests(server: ServerCore, session: Session, root: RequestElement | undefined) {
  if (!root) return telvoAnswer(400, xmlElement('response', { errorText: 'Malformed request' }));
  const { store } = server;
  const account = store.getAccount(session.userName);
  if (!account) return goneAnswer(404);
  session.lastSeen = Date.now();
  const parts: string[] = [];
  for (const element of root.children) {
    const id = element.attr('id') ?? '';
    const handler = server.routes.requests.get(element.name);
    if (!handler) {
      parts.push(xmlElement('response', { id, errorText: `Unknown request: ${element.name}` }));
      continue;
    }
    if (!session.confirmed && !handler.beforeSecondFactor) {
      parts.push(xmlElement('response', { id, errorText: 'Second factor required' }));
      continue;
    }
    try {
      const out = await handler.handle({ store, session, account, element, id });
      if (Array.isArray(out)) parts.push(...out);
      else if (typeof out === 'string') parts.push(out);
      parts.push(xmlElement('response', { id }));
    } catch (failure) {
      const message =
        failure instanceof ProtocolError
          ? failure.message
          : `Internal error: ${failure instanceof Error ? failure.message : String(failure)}`;
      if (!(failure instanceof ProtocolError)) console.error('[test-server]', failure);
      parts.push(xmlElement('response', { id, errorText: message }));
    }
  }
  const inline = session.inline.splice(0);
  return telvoAnswer(200, inline.join('') + parts.join(''));
}

function pollReply(server: ServerCore, session: Session, ackSeq: number): RouteAnswer {
  const due = server.store.due(session, ackSeq);
  const respSeq = due.length ? due[due.length - 1]!.seq : Math.max(ackSeq, 0);
  return xmlAnswer(200, `<TELVO respSeq="${respSeq}">` + due.map((e) => e.xml).join('') + '</TELVO>');
}

function longPoll({ server, query, onAbort }: HttpContext, urlID: string, session: Session) {
  const { store, waitingPolls } = server;
  session.lastSeen = Date.now();
  const ackSeq = Number(query.get('ackSeq') ?? '0') || 0;
  const maxWait = Math.max(0, Math.min(Number(query.get('maxWait') ?? '20') || 0, 120));
  if (store.due(session, ackSeq).length > 0) return pollReply(server, session, ackSeq);
  waitingPolls.get(urlID)?.();
  return new Promise<RouteAnswer>((resolve) => {
    let finished = false;
    const stop = () => {
      finished = true;
      clearTimeout(timer);
      unsubscribe();
      if (waitingPolls.get(urlID) === finish) waitingPolls.delete(urlID);
    };
    const finish = () => {
      if (finished) return;
      stop();
      const live = store.getSession(urlID);
      resolve(live ? pollReply(server, live, ackSeq) : goneAnswer(store.goneMode(urlID)));
    };
    const timer = setTimeout(finish, maxWait * server.pollSecondMs);
    const unsubscribe = store.onQueue(urlID, finish);
    waitingPolls.set(urlID, finish);
    // A client that gave up gets nothing; the server writes nothing to a closed response.
    onAbort(() => {
      if (finished) return;
      stop();
      resolve({});
    });
  });
}

// Any method: the client posts to both, but a GET of sync or a POST of the poll is answered too.
registerRoute(
  '*',
  /^\/Session\/([^/]+)\/sync$/,
  ({ match, store, server, root }) => {
    const session = store.getSession(match[1]!);
    return session ? answerRequests(server, session, root) : goneAnswer(store.goneMode(match[1]!));
  },
  { kind: 'sync', xml: true, session: true },
);

registerRoute(
  '*',
  /^\/Session\/([^/]+)\/$/,
  (ctx) => {
    const urlID = ctx.match[1]!;
    const session = ctx.store.getSession(urlID);
    return session ? longPoll(ctx, urlID, session) : goneAnswer(ctx.store.goneMode(urlID));
  },
  { kind: 'poll', session: true },
);
