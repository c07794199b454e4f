// The answers every route shares: protocol documents, error pages, ended sessions, JSON.

import type { RouteAnswer } from './protocol';
import type { GoneMode } from './store';

const XML = 'text/xml; charset=utf-8';
const HTML = 'text/html; charset=utf-8';

export function xmlAnswer(status: number, body: string): RouteAnswer {
  return { status, headers: { 'Content-Type': XML }, body };
}

/** A protocol reply: the elements inside the TELVO document element. */
export function telvoAnswer(status: number, inner: string): RouteAnswer {
  return xmlAnswer(status, '<TELVO>' + inner + '</TELVO>');
}

export function errorPage(status: number): RouteAnswer {
  return {
    status,
    headers: { 'Content-Type': HTML },
    body: `<html><head><title>${status}</title></head><body><h1>Error ${status}</h1></body></html>`,
  };
}

/** What an ended session's requests get: its HTTP status, or 200 with `<bye/>`. */
export function goneAnswer(mode: GoneMode): RouteAnswer {
  return mode === 'bye' ? telvoAnswer(200, '<bye/>') : errorPage(mode);
}

export function jsonAnswer(status: number, value: unknown): RouteAnswer {
  return {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
    body: JSON.stringify(value),
  };
}
