import { describe, expect, it } from 'vitest';
import { formatAttachmentSize, shortenName } from '../../src/utils/attachmentNames';

describe('attachment names and sizes', () => {
  it.each([
    ['short.pdf', 24, 'short.pdf'],
    [`${'a'.repeat(36)}.pdf`, 24, `${'a'.repeat(19)}….pdf`],
    [`${'a'.repeat(40)}`, 24, `${'a'.repeat(23)}…`],
    [`${'a'.repeat(30)}.verylongext`, 24, `${'a'.repeat(23)}…`],
    ['.hiddenfile-with-a-long-name', 12, '.hiddenfile…'],
    ['abcdefgh.docx', 10, 'abcd….docx'],
    ['abcdefgh.docx', 9, 'abcdefgh…'],
    ['Übersicht-der-Straßenpläne.pdf', 24, 'Übersicht-der-Straß….pdf'],
  ])('%s in %i characters reads %s', (name, max, shown) => {
    expect(shortenName(name, max)).toBe(shown);
    expect(Array.from(shortenName(name, max)).length).toBeLessThanOrEqual(max);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('%i bytes read %s', (size, text) => {
    expect(formatAttachmentSize(size)).toBe(text);
  });
});
