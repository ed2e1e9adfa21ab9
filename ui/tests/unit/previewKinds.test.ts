import { describe, expect, it } from 'vitest';
import { codeLanguage, fileCategory, previewErrorText, searchHitId, summarise } from '../../src/lib/preview/kinds';

describe('preview kinds', () => {
  it.each([
    ['Makefile', 'text'],
    ['.gitignore', 'text'],
    ['backup.tar.gz', 'archive'],
    ['NOTES.TXT', 'text'],
    ['README', 'unsupported'],
    ['report.pdf', 'pdf'],
    ['sheet.xlsm', 'spreadsheet'],
    ['letter.docx', 'document'],
    ['photo.JPG', 'image'],
  ])('%s is %s', (name, kind) => {
    expect(fileCategory(name)).toBe(kind);
  });

  it('names languages by extension and leaves plain text without one', () => {
    expect(codeLanguage('ts')).toBe('typescript');
    expect(codeLanguage('proto')).toBe('protobuf');
    expect(codeLanguage('log')).toBeNull();
    expect(codeLanguage(null)).toBeNull();
  });

  it('gives search hits negative ids from a 32-bit hash of the path', () => {
    expect(searchHitId('')).toBe(-1);
    expect(searchHitId('a')).toBe(-97);
    const long = searchHitId('/home/user/'.repeat(50));
    expect(long).toBeLessThan(0);
    expect(Number.isInteger(long) && long >= -(2 ** 31)).toBe(true);
  });

  it('sums a multi-selection by type in first-seen order', () => {
    const summary = summarise([{ type: 'PDF', sizeBytes: 10 }, { type: null, sizeBytes: 5 }, { type: 'PDF', sizeBytes: 1 }]);
    expect(summary.count).toBe(3);
    expect(summary.totalSize).toBe(16);
    expect([...summary.typeBreakdown]).toEqual([['PDF', 2], ['Unknown', 1]]);
  });

  it.each([
    ['No such file or directory', 'File no longer accessible'],
    ['open: Permission denied', 'Permission denied'],
    ['download timed out', 'Download timed out'],
    ['Aborted', null],
    ['something else', 'something else'],
  ])('maps the load error %j', (message, shown) => {
    expect(previewErrorText(message)).toBe(shown);
  });
});
