// The demo account's mail: nested folders and a few hundred messages with the kinds of
// headers a real mailbox holds (German, French, Japanese and emoji names and subjects, names
// with commas, long threads), attachments, inline images, attached messages, an invitation,
// signed and encrypted messages, flags and labels. Made from a fixed seed, so every run gets
// the same mailbox; dates count back from the start of the run.

import { demoContactBooks, teamContactBook } from '../contacts/demo';
import { pngAttachment } from '../png';
import type { Address, AttachmentSeed, MessageSeed } from './mime';
import { attachedMessageDemos } from './demoAttached';
import { hostileDemoMessages, viewerDemoMessages } from './demoViewer';
import type { MailboxSeed, MailSeed } from './model';

function prng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PEOPLE: Address[] = [
  { name: 'Jürgen Müller', address: 'juergen.mueller@beispiel.de' },
  { name: 'Müller, Jürgen', address: 'j.mueller@firma.de' },
  { name: 'Zoë Lefèvre', address: 'zoe.lefevre@exemple.fr' },
  { name: 'François Dupré', address: 'francois@exemple.fr' },
  { name: '山田 太郎', address: 'taro.yamada@example.jp' },
  { name: '佐藤 花子', address: 'hanako.sato@example.jp' },
  { name: 'Ågot Sørensen', address: 'agot@eksempel.no' },
  { name: 'Ana María Pérez', address: 'ana.perez@ejemplo.es' },
  { name: '🎉 Party Team', address: 'party@events.example.com' },
  { name: 'GitBot', address: 'noreply@ci.example.com' },
  { name: 'Doe, John', address: 'john.doe@example.com' },
  { address: 'newsletter@shop.example.com' },
  { name: 'Björn Ægirsson', address: 'bjorn@example.is' },
];

const ME: Address = { name: 'Demo User', address: 'demo@example.com' };

interface Template {
  subject: string;
  text: string;
  html?: string;
}

const TEMPLATES: Template[] = [
  {
    subject: 'Besprechung über die Änderungen am Straßenplan',
    text: 'Hallo zusammen,\n\nanbei die Änderungen für die Besprechung am Donnerstag. Bitte prüft die Maße.\n\nGrüße\nJürgen',
    html: '<p>Hallo zusammen,</p><p>anbei die <b>Änderungen</b> für die Besprechung am Donnerstag. Bitte prüft die Maße.</p><p>Grüße<br>Jürgen</p>',
  },
  {
    subject: 'Réunion de l’équipe — ordre du jour',
    text: 'Bonjour à tous,\n\nvoici l’ordre du jour de la réunion de vendredi : budget, déménagement, café.\n\nÀ bientôt,\nZoë',
    html: '<p>Bonjour à tous,</p><ul><li>budget</li><li>déménagement</li><li>café ☕</li></ul><p>À bientôt,<br>Zoë</p>',
  },
  {
    subject: '会議の議事録について',
    text: 'お疲れ様です。\n\n先日の会議の議事録を共有します。ご確認ください。\n\n山田',
    html: '<p>お疲れ様です。</p><p>先日の会議の<strong>議事録</strong>を共有します。ご確認ください。</p><p>山田</p>',
  },
  {
    subject: '🚀 Launch day! Everything you need to know',
    text: 'We launch at 10:00. 🎉 Coffee and cake in the lobby.',
  },
  {
    subject: 'Quarterly report Q3 <draft> & figures',
    text: 'Numbers are in: revenue up 4 %, costs < budget & on track.',
    html: '<p>Numbers are in: revenue <em>up 4 %</em>, costs &lt; budget &amp; on track.</p><table><tr><td>Q3</td><td>+4 %</td></tr></table>',
  },
  {
    subject: 'Re: Urlaubsplanung für August',
    text: 'Passt für mich. Ich bin vom 4. bis 18. August weg.\n\n> Wann seid ihr im Urlaub?',
  },
  {
    subject: 'Build #4711 failed on main',
    text: 'Job "engine-wasm" failed after 3m 12s.\n\nerror: unused variable ‘x’',
  },
  {
    subject: 'Votre commande n° 12 345 a été expédiée',
    text: 'Votre colis arrivera d’ici mercredi. Numéro de suivi : FR123456789.',
  },
  {
    subject: 'Einladung: Sommerfest 🌞 am Freitag',
    text: 'Wir grillen ab 17 Uhr im Hof. Vegetarische Würstchen gibt es auch.',
  },
  {
    subject: 'お知らせ：システムメンテナンスのご案内',
    text: '明日の午前2時から4時までシステムメンテナンスを実施します。',
  },
  {
    subject: 'Weekly newsletter — 5 things worth reading',
    text: '1. Faster builds\n2. Better tests\n3. Fewer meetings\n4. More coffee\n5. Sleep',
  },
  {
    subject: 'Frage zur Rechnung Nr. 2025-0815',
    text: 'Guten Tag,\n\nin der Rechnung fehlt die Umsatzsteuer-ID. Können Sie sie nachreichen?',
  },
  { subject: 'Ça marche ! Merci 🙏', text: 'Parfait, merci pour ton aide.' },
  {
    subject:
      'A very long subject line that goes on and on to see how the list cuts it off somewhere near the end',
    text: 'Short body.',
  },
];

function pdf(title: string): AttachmentSeed {
  const body =
    `%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n` +
    `3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n% ${title}\n`;
  return {
    filename: `${title}.pdf`,
    contentType: 'application/pdf',
    content: Buffer.from(body).toString('base64'),
    base64: true,
  };
}

const INVITATION =
  'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Calendar//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n' +
  'UID:demo-invite-1@example.com\r\nSUMMARY:Projektbesprechung Q4\r\nDTSTART:20260120T090000Z\r\nDTEND:20260120T100000Z\r\n' +
  'LOCATION:Raum 3.14\r\nORGANIZER;CN=Jürgen Müller:mailto:juergen.mueller@beispiel.de\r\n' +
  'ATTENDEE;CN=Demo User;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:demo@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n';

const DAY = 86_400_000;

function messages(
  rand: () => number,
  count: number,
  options: { newestDaysAgo: number; spanDays: number; folder: string },
): MessageSeed[] {
  const out: MessageSeed[] = [];
  const now = Date.now();
  for (let i = 0; i < count; i++) {
    const t = TEMPLATES[Math.floor(rand() * TEMPLATES.length)]!;
    const from = PEOPLE[Math.floor(rand() * PEOPLE.length)]!;
    const age =
      options.newestDaysAgo * DAY + ((options.spanDays * DAY) / count) * i + Math.floor(rand() * 3_600_000);
    const date = new Date(now - age);
    const flags: string[] = [];
    if (i > 6 && rand() < 0.8) flags.push('Seen');
    if (rand() < 0.08) flags.push('Flagged');
    if (rand() < 0.1) flags.push('Answered');
    if (rand() < 0.06) flags.push(`$Label${1 + Math.floor(rand() * 5)}`);
    const seed: MessageSeed = {
      from,
      to: rand() < 0.2 ? [ME, PEOPLE[Math.floor(rand() * PEOPLE.length)]!] : [ME],
      cc: rand() < 0.15 ? [PEOPLE[Math.floor(rand() * PEOPLE.length)]!] : undefined,
      subject: rand() < 0.1 ? `Re: ${t.subject}` : t.subject,
      date,
      text: t.text,
      html: t.html,
      flags,
      color: rand() < 0.03 ? '#E11D48' : undefined,
    };
    const roll = rand();
    if (roll < 0.1) seed.attachments = [pdf(`Bericht-${options.folder.replace(/\W+/g, '')}-${i + 1}`)];
    else if (roll < 0.14)
      seed.attachments = [
        pngAttachment('Foto_Übersicht.png'),
        { filename: 'notes.txt', content: 'Notizen: Änderungen, 日本語, emoji 🎈' },
      ];
    else if (roll < 0.17) {
      seed.html = `<p>${t.text.split('\n')[0]}</p><p><img src="cid:logo-${i}@example.com" alt="Logo"></p>`;
      seed.attachments = [pngAttachment('logo.png', `logo-${i}@example.com`)];
    } else if (roll < 0.19) {
      seed.attachedMessage = {
        from: PEOPLE[0],
        to: [ME],
        subject: 'Weitergeleitet: Angebot',
        date: new Date(now - age - DAY),
        text: 'Das ursprüngliche Angebot.',
      };
    }
    out.push(seed);
  }
  return out;
}

function special(): MessageSeed[] {
  const now = Date.now();
  return [
    {
      from: PEOPLE[0],
      to: [ME],
      subject: 'Einladung: Projektbesprechung Q4',
      date: new Date(now - 2 * 3_600_000),
      text: 'Bitte sag mir, ob der Termin passt.',
      calendar: { method: 'REQUEST', ics: INVITATION },
    },
    {
      from: PEOPLE[2],
      to: [ME],
      subject: 'Signé : contrat de location',
      date: new Date(now - 3 * 3_600_000),
      text: 'Ce message est signé.',
      smime: 'signed',
      flags: ['Seen'],
    },
    {
      from: PEOPLE[4],
      to: [ME],
      subject: '暗号化されたメッセージ',
      date: new Date(now - 4 * 3_600_000),
      smime: 'encrypted',
    },
    {
      from: { name: 'Ülrich "Uli" Öztürk', address: 'uli@beispiel.de' },
      to: [ME],
      subject: 'Präsentation + Tabellen',
      date: new Date(now - 5 * 3_600_000),
      text: 'Anbei die Unterlagen.',
      attachments: [
        pdf('Präsentation Q4'),
        { filename: 'Tabelle.csv', content: 'Name;Wert\nÄpfel;3\nBirnen;5\n' },
        {
          filename: 'Übersicht.docx',
          contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
          content: Buffer.from('PK\x03\x04 docx stand-in').toString('base64'),
          base64: true,
        },
      ],
    },
  ];
}

/** The demo user's mail. */
export function demoMail(): MailSeed {
  const rand = prng(20260118);
  const box = (
    path: string,
    count: number,
    newestDaysAgo: number,
    spanDays: number,
    extra: Partial<MailboxSeed> = {},
  ): MailboxSeed => ({
    path,
    messages: messages(rand, count, { newestDaysAgo, spanDays, folder: path }),
    ...extra,
  });
  const inbox = box('INBOX', 160, 0, 120);
  inbox.messages = [
    ...viewerDemoMessages(Date.now()),
    ...attachedMessageDemos(Date.now()),
    ...special(),
    ...(inbox.messages ?? []),
  ];
  const sent = box('Sent Items', 25, 0, 90);
  for (const m of sent.messages ?? []) {
    m.to = [m.from as Address];
    m.from = ME;
    m.flags = ['Seen'];
  }
  const drafts = box('Drafts', 3, 0, 5);
  for (const m of drafts.messages ?? []) {
    m.from = ME;
    m.flags = ['Draft', 'Seen'];
  }
  const junk = box('Junk', 6, 0, 20);
  for (const m of junk.messages ?? []) {
    m.subject = `💰 ${m.subject}`;
    m.flags = ['Junk'];
  }
  return {
    mailboxes: [
      inbox,
      box('INBOX/Projekte', 25, 1, 60),
      box('INBOX/Projekte/2025', 6, 30, 60),
      box('INBOX/Projekte/2025/Q4', 4, 10, 30),
      { path: 'Security Samples', messages: hostileDemoMessages(Date.now()) },
      box('INBOX/Rechnungen', 12, 2, 200),
      { path: 'Archive' },
      box('Archive/2024', 40, 365, 300),
      box('Archive/2025', 30, 120, 200),
      sent,
      drafts,
      box('Trash', 8, 0, 30),
      junk,
      box('Réunions', 5, 3, 40),
      box('日本語フォルダ', 4, 4, 40),
      { path: 'Calendar', mailboxClass: 'IPF.Appointment' },
      ...demoContactBooks(),
      { path: 'Tasks', mailboxClass: 'IPF.Task' },
      { path: 'Notes', mailboxClass: 'IPF.StickyNote' },
    ],
    // A shared mailbox, one whose owner removed it, and a shared task list.
    subscriptions: ['~team/Shared Projects', '~team/Old Stuff', '~team/Tasks', '~team/Team Contacts'],
  };
}

/** The team account whose mailboxes the demo user subscribed to. */
export function teamMail(): MailSeed {
  const rand = prng(7);
  return {
    mailboxes: [
      { path: 'INBOX' },
      {
        path: 'Shared Projects',
        acl: { demo: 'lrswi' },
        messages: messages(rand, 15, { newestDaysAgo: 0, spanDays: 30, folder: 'Shared' }),
      },
      { path: 'Tasks', mailboxClass: 'IPF.Task', acl: { demo: 'lr' } },
      teamContactBook(),
    ],
  };
}
