// The server's own control routes: accounts, one-time codes, pushed elements, ended sessions,
// fault switches and the request log.

import { ControlError, type Fault } from '../protocol';
import { registerControl } from '../routes';
import type { AccountSeed, GoneMode } from '../store';

const target = (input: Record<string, unknown>) => String(input.session ?? input.userName ?? '');

registerControl('POST', 'accounts', ({ input, store }) => {
  store.addAccount(input as unknown as AccountSeed);
  return store.describeAccount(String(input.userName));
});

registerControl('GET', 'accounts/:user', ({ params, store }) => {
  const described = store.describeAccount(params.user!);
  if (!described) throw new ControlError(404, 'No such account');
  return described;
});

registerControl('GET', 'totp/:user', ({ params, server }) => ({ code: server.currentCode(params.user!) }));

registerControl('POST', 'push', ({ input, server }) => ({
  seq: server.pushAsync(target(input), String(input.xml ?? '')),
}));

registerControl('POST', 'expire', ({ input, server, store }) => {
  store.endSession(server.resolveSessionId(target(input)), (input.mode as GoneMode) ?? 404);
  return { ok: true };
});

registerControl('POST', 'faults', ({ input, server }) => {
  if (typeof input.cors === 'boolean') server.faults.cors = input.cors;
  if (input.fault) server.faults.add(input.fault as Fault);
  return { ok: true };
});

registerControl('DELETE', 'faults', ({ server }) => {
  server.faults.clear();
  return { ok: true };
});

// The sign-in query carries the password; the control interface never hands it out.
registerControl('GET', 'requests', ({ server }) =>
  server.log.map((r) => ({
    ...r,
    query: { ...r.query, ...(r.query.password ? { password: '***' } : {}) },
  })),
);
