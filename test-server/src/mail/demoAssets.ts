// Images the demo messages load from the server as a newsletter loads them from the web.

import { placeholderPng } from '../png';
import { registerRoute } from '../routes';

registerRoute('GET', /^\/demo-assets\/[\w-]+\.png$/, () => ({
  headers: { 'Content-Type': 'image/png', 'Cache-Control': 'max-age=3600' },
  body: placeholderPng(24),
}));
