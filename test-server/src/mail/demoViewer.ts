// Demo messages that show what the message viewer must cope with: a long newsletter of nested
// tables with images from the web, mail as office mail programs write it (their styles,
// highlights and font colours), an inline chart referenced by content id, plain text full of
// links, a signed HTML message, and the hostile bodies of ./hostile.ts.

import { pngAttachment } from '../png';
import { hostileMessages } from './hostile';
import type { Address, MessageSeed } from './mime';

const ME: Address = { name: 'Demo User', address: 'demo@example.com' };

function newsletterHtml(): string {
  const story = (n: number) => `
      <tr><td style="padding: 24px 32px; border-bottom: 1px solid #e5e7eb">
        <table role="presentation" width="100%" cellpadding="0" cellspacing="0"><tr>
          <td width="120" valign="top"><img src="/demo-assets/story-${n}.png" width="104" height="72" alt="Story ${n}" style="border-radius: 6px; display: block"></td>
          <td valign="top" style="padding-left: 16px">
            <h2 style="margin: 0 0 6px; font-family: Georgia, serif; font-size: 19px; color: #111827">${n}. ${STORIES[n % STORIES.length]}</h2>
            <p style="margin: 0 0 10px; font-size: 14px; line-height: 1.55; color: #4b5563">${LOREM.slice(0, 180 + (n % 4) * 60)}</p>
            <a href="https://news.example.com/stories/${n}?utm_source=newsletter" style="color: #0066cc; font-weight: bold; text-decoration: none">Read more →</a>
          </td>
        </tr></table>
      </td></tr>`;
  const stories = Array.from({ length: 14 }, (_, i) => story(i + 1)).join('');
  return `<!DOCTYPE html><html><head><meta name="viewport" content="width=device-width">
<style>.preheader{display:none} @media (max-width: 600px) { .wrap { width: 100% !important } }</style></head>
<body style="margin:0; background:#f3f4f6">
<a name="top"></a><span class="preheader">This week: faster builds, fewer meetings and a lot of coffee.</span>
<table role="presentation" width="100%" bgcolor="#f3f4f6" cellpadding="0" cellspacing="0"><tr><td align="center" style="padding: 24px 8px">
  <table class="wrap" role="presentation" width="640" cellpadding="0" cellspacing="0" style="background: white; border-radius: 10px; overflow: hidden">
    <tr><td bgcolor="#0f172a" style="padding: 28px 32px; color: white">
      <table width="100%"><tr>
        <td><font face="Helvetica, Arial, sans-serif" size="5" color="#ffffff"><b>The Weekly Digest</b></font><br>
          <span style="color: #94a3b8; font-size: 13px">Issue 42 · 5 things worth reading</span></td>
        <td align="right"><img src="https://images.example.net/logo-dark.png" width="48" height="48" alt="Digest logo"></td>
      </tr></table>
    </td></tr>
    <tr><td><img src="/demo-assets/hero.png" width="640" height="220" alt="This week's cover" style="display: block; width: 100%; height: auto"></td></tr>
    <tr><td style="padding: 20px 32px; font-size: 15px; color: #374151">Hello, here is what happened this week.
      Jump to <a href="#deals">the deals</a> or <a href="https://news.example.com/archive">browse the archive</a>.</td></tr>
    ${stories}
    <tr><td style="padding: 24px 32px"><a name="deals"></a>
      <h2 style="font-family: Georgia, serif; color: #111827">Deals of the week</h2>
      <table width="100%" cellpadding="8" cellspacing="0" border="1" style="border-collapse: collapse; border-color: #e5e7eb; font-size: 14px">
        <thead><tr bgcolor="#f9fafb"><th align="left">Item</th><th align="right">Was</th><th align="right">Now</th></tr></thead>
        <tbody>${[
          'Mechanical keyboard',
          'Noise-cancelling headphones',
          '4K monitor',
          'Standing desk',
          'Coffee grinder',
        ]
          .map(
            (item, i) =>
              `<tr><td>${item}</td><td align="right"><s>${(129 + i * 40).toFixed(2)} €</s></td><td align="right" style="color: #16a34a; font-weight: bold">${(99 + i * 30).toFixed(2)} €</td></tr>`,
          )
          .join('')}</tbody>
      </table>
    </td></tr>
    <tr><td bgcolor="#f9fafb" style="padding: 20px 32px; font-size: 12px; color: #6b7280; text-align: center">
      You receive this because you subscribed at news.example.com.
      <a href="https://news.example.com/unsubscribe?id=42" style="color: #6b7280">Unsubscribe</a> ·
      <a href="mailto:editor@news.example.com">Write to the editor</a> · <a href="#top">Back to top</a>
    </td></tr>
  </table>
</td></tr></table></body></html>`;
}

const STORIES = [
  'Faster builds without new hardware',
  'Why tests that catch real faults matter',
  'The meeting that could have been an e-mail',
  'Coffee: a field guide for engineers',
  'Sleep is a feature',
  'Keyboard shortcuts that save an hour a week',
];

const LOREM =
  'Teams that measure before they optimise ship faster and argue less. This week we look at three ' +
  'companies that cut their build times in half, what they changed first, and the one habit all of ' +
  'them share: they delete code nobody calls. Plus a reader question about flaky tests and a chart.';

// As a common office mail program writes it: its classes, namespaced paragraphs, quoted font
// names, highlights, list paragraphs and font colours.
const OFFICE_HTML = `<html xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word">
<head><meta http-equiv=Content-Type content="text/html; charset=utf-8"><meta name=Generator content="Microsoft Word 15 (filtered medium)">
<style><!--
p.MsoNormal, li.MsoNormal, div.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;}
p.MsoListParagraph {margin-left:36.0pt; mso-add-space:auto;}
span.EmailStyle17 {mso-style-type:personal-compose; color:windowtext;}
@page WordSection1 {size:612.0pt 792.0pt; margin:70.85pt 70.85pt 2.0cm 70.85pt;}
--></style></head>
<body lang=DE link="#0563C1" vlink="#954F72" style='word-wrap:break-word'>
<div class=WordSection1>
<p class=MsoNormal><span style='font-family:"Calibri",sans-serif'>Hallo Demo,<o:p></o:p></span></p>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<p class=MsoNormal>anbei die Punkte für Donnerstag. <span style='background:yellow;mso-highlight:yellow'>Bitte bis Mittwoch prüfen</span>, besonders die <b><span style='color:red'>rot markierten</span></b> Zahlen.<o:p></o:p></p>
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;</span></span><![endif]>Budget 2026 – <span style='mso-highlight:lime'>freigegeben</span><o:p></o:p></p>
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'>·</span><![endif]>Umzug – <font color="ff0000">noch offen</font><o:p></o:p></p>
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'>·</span><![endif]>Kaffeemaschine – <span style='color:green'>bestellt</span><o:p></o:p></p>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 style='border-collapse:collapse;border:none;mso-border-alt:solid windowtext .5pt'>
<tr><td width=160 valign=top style='border:solid windowtext 1.0pt;background:#D9E2F3;padding:0cm 5.4pt'><p class=MsoNormal><b>Posten<o:p></o:p></b></p></td>
<td width=120 valign=top style='border:solid windowtext 1.0pt;background:#D9E2F3;padding:0cm 5.4pt'><p class=MsoNormal align=right style='text-align:right'><b>Betrag<o:p></o:p></b></p></td></tr>
<tr><td style='border:solid windowtext 1.0pt;padding:0cm 5.4pt'><p class=MsoNormal>Hardware<o:p></o:p></p></td>
<td style='border:solid windowtext 1.0pt;padding:0cm 5.4pt'><p class=MsoNormal align=right style='text-align:right'><span style='color:#C00000'>12.400 €</span><o:p></o:p></p></td></tr>
<tr><td style='border:solid windowtext 1.0pt;padding:0cm 5.4pt'><p class=MsoNormal>Schulungen<o:p></o:p></p></td>
<td style='border:solid windowtext 1.0pt;padding:0cm 5.4pt'><p class=MsoNormal align=right style='text-align:right'>3.150 €<o:p></o:p></p></td></tr>
</table>
<p class=MsoNormal><o:p>&nbsp;</o:p></p>
<p class=MsoNormal><span style='font-size:10.0pt;font-family:"Arial",sans-serif;color:#1F3864'>Mit freundlichen Grüßen<br>Jürgen Müller<br>Projektleitung · Tel. +49 30 1234567</span><o:p></o:p></p>
<div style='border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm'><p class=MsoNormal><b>Von:</b> Zoë Lefèvre<br><b>Gesendet:</b> Montag, 15. Dezember 2026 09:12<br><b>Betreff:</b> Punkte für Donnerstag</p></div>
<blockquote style='border:none;border-left:solid #CCCCCC 1.0pt;padding:0cm 0cm 0cm 6.0pt;margin-left:4.8pt'><p class=MsoNormal>Kannst du die Liste schicken?<o:p></o:p></p></blockquote>
</div></body></html>`;

const PLAIN_WITH_LINKS = `Hi,

the release notes are at https://releases.example.com/2026/12/notes.html and the
nightly builds at http://builds.example.com/nightly/?branch=main&os=linux.

Questions go to release-team@example.com (or to me, zoe.lefevre@exemple.fr).
A link in quotes "https://example.com/quoted" and one in angle brackets <https://example.com/angle>.
Someone pasted this: "><img src=x onerror=alert(1)> and an address "bob"@evil.example.com.

-- 
Zoë · +33 1 23 45 67 89 · https://exemple.fr/~zoe`;

export function viewerDemoMessages(now: number): MessageSeed[] {
  const hour = 3_600_000;
  return [
    {
      from: { name: 'The Weekly Digest', address: 'digest@news.example.com' },
      to: [ME],
      subject: 'The Weekly Digest #42 — 5 things worth reading',
      date: new Date(now - 30 * 60_000),
      html: newsletterHtml(),
      text: 'The Weekly Digest, issue 42. Read it online at https://news.example.com/archive/42',
    },
    {
      from: { name: 'Müller, Jürgen', address: 'j.mueller@firma.de' },
      to: [ME],
      subject: 'AW: Punkte für Donnerstag',
      date: new Date(now - 50 * 60_000),
      html: OFFICE_HTML,
      text: 'Hallo Demo,\n\nanbei die Punkte für Donnerstag.\n\nMit freundlichen Grüßen\nJürgen Müller',
      flags: ['$Label2'],
    },
    {
      from: { name: 'Ana María Pérez', address: 'ana.perez@ejemplo.es' },
      to: [ME],
      subject: 'Gráfico de ventas (inline image)',
      date: new Date(now - 70 * 60_000),
      html:
        '<p>Hola, aquí está el gráfico:</p><p><img src="cid:sales-chart@ejemplo.es" alt="Sales chart" width="240" height="120"></p>' +
        '<p>And the logo again, referenced with angle brackets: <img src="cid:&lt;logo@ejemplo.es&gt;" alt="Logo" width="32"></p>' +
        '<p>This one points at no part: <img src="cid:missing@ejemplo.es" alt="Missing part"></p>',
      attachments: [
        pngAttachment('chart.png', 'sales-chart@ejemplo.es'),
        pngAttachment('logo.png', 'logo@ejemplo.es'),
      ],
    },
    {
      from: { name: 'Zoë Lefèvre', address: 'zoe.lefevre@exemple.fr' },
      to: [ME],
      subject: 'Release notes and builds (plain text)',
      date: new Date(now - 90 * 60_000),
      text: PLAIN_WITH_LINKS,
    },
    {
      from: { name: 'Legal Department', address: 'legal@firma.de' },
      to: [ME],
      subject: 'Signed: updated terms (HTML)',
      date: new Date(now - 110 * 60_000),
      html: '<p>Please find the <b>updated terms</b> below.</p><ol><li>Term one</li><li>Term two</li></ol>',
      text: 'Please find the updated terms below.',
      smime: 'signed',
    },
    {
      from: { name: 'Finance', address: 'finance@firma.de' },
      to: [ME],
      subject: 'Encrypted: salary review',
      date: new Date(now - 2 * hour - 20 * 60_000),
      smime: 'encrypted',
    },
  ];
}

/** The hostile bodies, each a message of its own, newest first. */
export function hostileDemoMessages(now: number): MessageSeed[] {
  return hostileMessages().map((m, i) => ({
    from: { name: 'Unknown Sender', address: `noreply-${m.name}@suspicious.example` },
    to: [ME],
    subject: m.subject,
    date: new Date(now - (i + 1) * 3_600_000),
    html: m.html,
    text: `(HTML message: ${m.name})`,
  }));
}
