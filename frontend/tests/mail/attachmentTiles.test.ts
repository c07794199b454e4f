// The attachment tiles' reading of a message structure and the search's filters, and the
// names and types the attachment actions derive from a part.

import { describe, expect, it } from 'vitest';
import type { SearchResult } from '../../src/engine';
import { attachmentType, storageTarget, typeByExtension } from '../../src/services/attachmentActions';
import { buildAttachmentTiles, structureAttachments, tilePerson } from '../../src/services/attachmentTiles';
import { pdfFileName } from '../../src/services/emailExport';
import type { TELVOElement } from '../../src/session';

const mime = (attrs: Record<string, string>, children: TELVOElement[] = []): TELVOElement => ({
  _tagName: 'MIME',
  ...attrs,
  ...(children.length ? { _children: children } : {}),
});

describe('the structure of a message', () => {
  it.each([
    [
      'a part with disposition attachment',
      { type: 'text', subtype: 'plain', disposition: 'attachment', 'Disposition-filename': 'a.txt' },
      true,
    ],
    [
      'an inline part that is not text',
      { type: 'image', subtype: 'png', disposition: 'inline', 'Type-name': 'logo.png' },
      true,
    ],
    [
      'an inline text part',
      { type: 'text', subtype: 'html', disposition: 'inline', filename: 'body.html' },
      false,
    ],
    [
      'a named part neither multipart nor a text body',
      { type: 'application', subtype: 'pdf', name: 'x.pdf' },
      true,
    ],
    ['a named text/plain body', { type: 'text', subtype: 'plain', name: 'body.txt' }, false],
    ['a named text part of another subtype', { type: 'text', subtype: 'csv', name: 'sheet.csv' }, true],
    ['a named multipart', { type: 'multipart', subtype: 'mixed', name: 'all' }, false],
    ['a part without a name', { type: 'application', subtype: 'pdf', disposition: 'attachment' }, false],
  ])('%s: an attachment is %s', (_, attrs, expected) => {
    expect(structureAttachments([mime({ partID: '2', ...attrs })]).length).toBe(expected ? 1 : 0);
  });

  it('walks depth first and takes the first name, the estimated size and the type', () => {
    const found = structureAttachments([
      {
        _tagName: 'folderMessage',
        _children: [
          mime({ type: 'multipart', subtype: 'mixed' }, [
            mime({ type: 'text', subtype: 'plain', partID: '1' }),
            mime({ type: 'multipart', subtype: 'related', partID: '2' }, [
              mime({
                type: 'image',
                partID: '2.1',
                'Disposition-filename': '',
                'Type-name': 'deep.png',
                size: '9',
              }),
            ]),
            mime({
              type: 'application',
              subtype: 'zip',
              partID: '3',
              name: 'z.zip',
              estimatedSize: '120',
              size: '7',
            }),
          ]),
        ],
      },
    ]);
    expect(found).toEqual([
      { partId: '2.1', filename: 'deep.png', size: 9, contentType: 'image/octet-stream' },
      { partId: '3', filename: 'z.zip', size: 120, contentType: 'application/zip' },
    ]);
  });
});

const hit = (uid: string, mailbox: string, attachments: SearchResult['attachments']): SearchResult => ({
  uid,
  mailbox,
  from: 'Ann Other <ann@example.com>',
  to: 'bob@example.com',
  subject: 's' + uid,
  date: '2026-01-01T00:00:00Z',
  size: 1,
  flags: [],
  read: true,
  flagged: false,
  hasAttachment: true,
  labels: [],
  attachments,
});

describe('tiles from the attachments a search listed', () => {
  const results = [
    hit('1', 'INBOX', [
      { partId: '2', filename: 'Report.PDF', size: 10 },
      { partId: '3', filename: 'notes.txt', size: 5 },
    ]),
    hit('2', 'Sent Items', [{ partId: '2', filename: 'deck.pdf', size: 20, contentType: 'application/pdf' }]),
  ];
  const names = async (extensions: string[], contentMatches: Record<string, string[]> = {}) =>
    (await buildAttachmentTiles(results, { extensions, contentMatches })).map(
      (t) => `${t.uid}:${t.filename}`,
    );

  it.each([
    [[], {}, ['1:Report.PDF', '1:notes.txt', '2:deck.pdf']],
    [['pdf'], {}, ['1:Report.PDF', '2:deck.pdf']],
    [['txt'], {}, ['1:notes.txt']],
    // A message the content search has no entry for keeps all its files.
    [[], { 'INBOX:1': ['notes.txt'] }, ['1:notes.txt', '2:deck.pdf']],
    [['pdf'], { 'INBOX:1': ['notes.txt'] }, ['2:deck.pdf']],
  ] as const)('extensions %j, content matches %j', async (extensions, matches, expected) => {
    expect(await names([...extensions], { ...matches } as Record<string, string[]>)).toEqual(expected);
  });

  it('marks tiles of sent mail and keeps what the rows show', async () => {
    const [first, , sent] = await buildAttachmentTiles(results, { extensions: [], contentMatches: {} });
    expect(first).toMatchObject({ id: '1-2', extension: 'pdf', isSent: false, mailbox: 'INBOX' });
    expect(sent).toMatchObject({ id: '2-2', isSent: true, contentType: 'application/pdf' });
  });
});

describe('names and types', () => {
  it.each([
    ['Ann Other <ann@example.com>', 'Ann Other'],
    ['"Other, Ann" <ann@example.com>', 'Other, Ann'],
    ['<ann@example.com>', 'ann'],
    ['ann@example.com', 'ann'],
  ])('the person of %s is %s', (address, person) => {
    expect(tilePerson(address)).toBe(person);
  });

  it.each([
    ['Q3: results/final!', 'Q3_ results_final_.pdf'],
    ['', 'email.pdf'],
    [undefined, 'email.pdf'],
    ['Grüße_a-b c', 'Gr__e_a-b c.pdf'],
  ])('the PDF of a message with the subject %j is %s', (subject, name) => {
    expect(pdfFileName(subject)).toBe(name);
  });

  it('takes the part type first, then the extension table of the list, then the generic type', () => {
    expect(attachmentType({ folder: '', uid: '1', partId: '2', filename: 'a.svg', type: 'image/png' })).toBe(
      'image/png',
    );
    expect(attachmentType({ folder: '', uid: '1', partId: '2', filename: 'a.MP3' })).toBe('audio/mpeg');
    expect(attachmentType({ folder: '', uid: '1', partId: '2', filename: 'a.docx' })).toBe(
      'application/octet-stream',
    );
    // The full-screen viewer knows fewer types, the tiles a few more.
    expect(typeByExtension('a.mp3', 'fullScreen')).toBeUndefined();
    expect(typeByExtension('a.log', 'tiles')).toBe('text/plain');
    expect(typeByExtension('a.css', 'tiles')).toBeUndefined();
  });

  it.each([
    ['/', 'report.pdf', '/report.pdf'],
    ['/Documents', 'report.pdf', '/Documents/report.pdf'],
    ['~ann/shared/', 'x.txt', '~ann/shared/x.txt'],
  ])('saving %s + %s goes to %s', (folder, name, target) => {
    expect(storageTarget(folder, name)).toBe(target);
  });
});
