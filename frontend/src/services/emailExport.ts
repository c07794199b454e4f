// A message as a document: the printable page, printing it from a window of its own, and
// saving it as PDF through the office document server's bridge, which the groupware server
// reaches for us with its HTTP call.
//
// The printable page opens in a window of the application's origin. Its body therefore goes
// through the mail sanitising profile here, whatever the caller passed, and the page carries a
// policy that runs no script; the print button is wired by this module from the opening page.

import { currentLocale, t } from '../i18n';
import { PRINT_PAGE_CONTENT_SECURITY_POLICY } from '../utils/emailFrame';
import { escapeHtml, sanitizeEmailHtml } from '../utils/emailHtml';
import { formatLongDate, formatSize } from '../utils/formatting';
import { downloadBlob } from './attachmentActions';
import { base64ToBytes } from './cacheEncoding';
import { HttpCallError, httpCall } from './filesService';
import { frameBaseUrl } from './messageFrame';

/** What the printable page shows of a message besides its body. */
export interface PrintableMessage {
  subject?: string;
  from?: string;
  to?: string;
  cc?: string;
  date?: Date | string | number | null;
  attachments?: ReadonlyArray<{ filename: string; size: number }>;
}

/** The id of the print button on the printable page. */
export const PRINT_BUTTON_ID = 'plenx-print-button';

const PRINT_STYLE = `
body{font-family:system-ui,-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif;font-size:13px;line-height:1.5;color:#1f2937;padding:20px 30px;margin:0}
.header{border-bottom:2px solid #e5e7eb;margin-bottom:16px;padding-bottom:8px}
.header table{border-collapse:collapse}
.header td{padding:2px 0;vertical-align:top}
.header td.label{font-weight:bold;color:#6b7280;width:70px}
.subject{font-weight:bold}
img{max-width:100%}
blockquote{border-left:3px solid #d1d5db;margin:1em 0;padding-left:1em}
a{color:#2563eb}
pre,code{background:#f3f4f6}
.attachments{border-top:1px solid #e5e7eb;margin-top:24px;padding-top:8px}
.attachments h3{font-size:13px;margin:0 0 6px}
.attachments li{display:flex;justify-content:space-between;gap:16px}
.attachments .size{color:#6b7280;text-align:right}
.print-actions{text-align:center;margin:24px 0 8px}
.print-actions button{font:inherit;padding:6px 18px;border-radius:6px;border:1px solid #d1d5db;background:#f9fafb;cursor:pointer}
@media print{body{padding:0}.print-actions{display:none}}
@page{margin:15mm}
`;

function headerRow(label: string, value: string, valueClass = ''): string {
  return `<tr><td class="label">${escapeHtml(label)}</td><td${valueClass ? ` class="${valueClass}"` : ''}>${escapeHtml(value)}</td></tr>`;
}

/** The printable page of a message: header, the sanitised body, and the list of attachments. */
export function buildPrintHtml(message: PrintableMessage, bodyHtml: string): string {
  const subject = message.subject || t('viewer.noSubject');
  const rows = [
    headerRow(t('viewer.fromLabel'), message.from ?? ''),
    headerRow(t('viewer.toLabel'), message.to ?? ''),
    message.cc ? headerRow(t('viewer.ccLabel'), message.cc) : '',
    headerRow('Date:', formatLongDate(message.date, currentLocale.value)),
    headerRow('Subject:', subject, 'subject'),
  ].join('');
  const attachments = message.attachments ?? [];
  const attachmentList =
    attachments.length === 0
      ? ''
      : `<div class="attachments"><h3>${attachments.length} ${escapeHtml(
          attachments.length === 1 ? t('viewer.attachment') : t('viewer.attachments'),
        )}</h3><ul>${attachments
          .map(
            (a) =>
              `<li><span>${escapeHtml(a.filename)}</span><span class="size">${formatSize(a.size)}</span></li>`,
          )
          .join('')}</ul></div>`;
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(PRINT_PAGE_CONTENT_SECURITY_POLICY)}">` +
    '<meta name="referrer" content="no-referrer">' +
    `<title>${escapeHtml(subject)}</title><style>${PRINT_STYLE}</style></head><body>` +
    `<div class="header"><table>${rows}</table></div>` +
    `<div class="body">${sanitizeEmailHtml(bodyHtml, frameBaseUrl())}</div>` +
    attachmentList +
    `<div class="print-actions"><button type="button" id="${PRINT_BUTTON_ID}">${escapeHtml(t('viewer.print'))}</button></div>` +
    '</body></html>'
  );
}

/**
 * Opens the printable page in a new window. The page runs no script of its own, so its print
 * button is wired from here. Answers the window, or null when it was blocked (the user is told).
 */
export function printEmail(message: PrintableMessage, bodyHtml: string): Window | null {
  const printWindow = window.open('', '_blank');
  if (!printWindow) {
    window.alert(t('viewer.printBlockedPopup'));
    return null;
  }
  const doc = printWindow.document;
  doc.open();
  doc.write(buildPrintHtml(message, bodyHtml));
  doc.close();
  doc.getElementById(PRINT_BUTTON_ID)?.addEventListener('click', () => printWindow.print());
  return printWindow;
}

/** The PDF's file name: the subject (or "email") with everything but letters, digits, blank, "_" and "-" as "_". */
export function pdfFileName(subject: string | undefined): string {
  return (subject || 'email').replace(/[^A-Za-z0-9 _-]/g, '_') + '.pdf';
}

const PDF_TIMEOUT_SECONDS = 15;

/**
 * Has the bridge turn the printable page into a PDF and downloads it. Without a bridge address
 * nothing happens but a log line; failures reach the caller, which logs them.
 */
export async function exportEmailPdf(
  message: PrintableMessage,
  bodyHtml: string,
  bridgeUrl: string | undefined,
): Promise<void> {
  if (!bridgeUrl) {
    console.warn('[EmailExport] No PDF bridge address (WopiBridgeUrl); nothing exported');
    return;
  }
  const page = buildPrintHtml(message, bodyHtml);
  let result;
  try {
    result = await httpCall(bridgeUrl.replace(/\/+$/, '') + '/convert-to-pdf', {
      body: JSON.stringify({ html: page }),
      contentType: 'application',
      contentSubtype: 'json',
      timeout: PDF_TIMEOUT_SECONDS,
    });
  } catch (failure) {
    if (failure instanceof HttpCallError) {
      throw new Error(`PDF conversion failed: ${failure.responseCode} ${failure.responseText}`);
    }
    throw failure;
  }
  if (result.responseCode !== 200) {
    throw new Error(`PDF conversion failed: ${result.responseCode} ${result.responseText}`);
  }
  let answer: { pdf?: unknown; error?: unknown } = {};
  try {
    const parsed: unknown = JSON.parse(result.body);
    if (parsed && typeof parsed === 'object') answer = parsed as typeof answer;
  } catch {
    // An answer that is no JSON has no PDF in it either.
  }
  if (typeof answer.pdf !== 'string' || answer.pdf === '') {
    throw new Error(
      'No PDF data in response: ' + (typeof answer.error === 'string' ? answer.error : 'unknown error'),
    );
  }
  const bytes = base64ToBytes(answer.pdf);
  downloadBlob(new Blob([bytes as BlobPart], { type: 'application/pdf' }), pdfFileName(message.subject));
}
