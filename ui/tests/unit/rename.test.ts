import { describe, expect, it } from 'vitest';
import { applyRule, defaultRule, previewRenames, renamesToApply, splitName, validateFilename, type Rule, type RuleEntry } from '../../src/lib/rename/rules';

const entry = (rule: Rule, enabled = true): RuleEntry => ({ id: 'r', rule, enabled });
const rename = (name: string, ...rules: Rule[]) => previewRenames([{ id: 1, name, modifiedAt: 0 }], rules.map((r) => entry(r)))[0];
const rule = <T extends Rule['type']>(type: T, fields: Partial<Extract<Rule, { type: T }>> = {}) =>
  ({ ...defaultRule(type), ...fields }) as Rule;

describe('rename rules', () => {
  it.each([
    ['find a → b without the extension', 'data.tar', rule('findReplace', { find: 'a', replace: 'b' }), 'dbtb.tar'],
    ['whole word keeps data', 'data.tar', rule('findReplace', { find: 'a', replace: 'b', matchWholeWord: true }), 'data.tar'],
    ['find treats its text literally', 'a.b(1).txt', rule('findReplace', { find: '(1)', replace: '' }), 'a.b.txt'],
    ['regex without g or i replaces the first exact match', 'aAaA.txt', rule('regex', { pattern: 'a', replacement: 'x', flags: '' }), 'xAaA.txt'],
    ['regex groups in the template', 'img_2024.jpg', rule('regex', { pattern: '(\\w+)_(\\d+)', replacement: '$2-$1' }), '2024-img.jpg'],
    ['an invalid regex changes nothing', 'a.txt', rule('regex', { pattern: '(' }), 'a.txt'],
    ['title case', 'my_file-name two.txt', rule('caseConversion', { caseType: 'titleCase' }), 'My_file-Name Two.txt'],
    ['sentence case of both parts', 'HELLO World.TXT', rule('caseConversion', { caseType: 'sentenceCase', target: 'both' }), 'Hello world.Txt'],
    ['remove at index with the text length', 'report.pdf', rule('insertRemove', { operation: 'remove', position: 'atIndex', index: 2, text: 'ab' }), 'rert.pdf'],
    ['insert at an index past the end', 'ab.txt', rule('insertRemove', { text: 'X', position: 'atIndex', index: 9 }), 'abX.txt'],
    ['remove at the end only when it ends so', 'draft-old.md', rule('insertRemove', { operation: 'remove', position: 'end', text: '-old' }), 'draft.md'],
  ])('%s', (_, name, r, expected) => {
    expect(rename(name, r).newName).toBe(expected);
  });

  it('numbers files by position with padding', () => {
    const files = [{ id: 1, name: 'x.jpg', modifiedAt: 0 }, { id: 2, name: 'y.jpg', modifiedAt: 0 }];
    expect(previewRenames(files, [entry(rule('numbering'))]).map((p) => p.newName)).toEqual(['001 - x.jpg', '002 - y.jpg']);
    expect(previewRenames(files, [entry(rule('numbering', { padding: 0 }))])[0].newName).toBe('1 - x.jpg');
  });

  it('inserts the modification date before the extension', () => {
    const modified = new Date(2024, 2, 5, 10).getTime() / 1000;
    const [name, ext] = applyRule(rule('dateInsert', { format: 'YYYYMMDD', position: 'beforeExtension', separator: '_' }), 'scan', 'png', 0, modified);
    expect(`${name}.${ext}`).toBe('scan_20240305.png');
  });

  it('splits names at the last dot that is not the first character', () => {
    expect(splitName('report.tar.gz')).toEqual(['report.tar', 'gz']);
    expect(splitName('.profile')).toEqual(['.profile', '']);
  });
});

describe('rename preview', () => {
  it('marks equal names in the batch as conflicts, whatever their case, and applies none of them', () => {
    const files = [{ id: 1, name: 'a.txt', modifiedAt: 0 }, { id: 2, name: 'A.TXT', modifiedAt: 0 }, { id: 3, name: 'b.txt', modifiedAt: 0 }];
    const preview = previewRenames(files, [entry(rule('caseConversion', { target: 'both' }))]);
    expect(preview.map((p) => p.hasConflict)).toEqual([true, true, false]);
    expect(renamesToApply(preview)).toEqual([]);
  });

  it('leaves disabled rules out and validates the result', () => {
    expect(previewRenames([{ id: 1, name: 'a.txt', modifiedAt: 0 }], [entry(rule('numbering'), false)])[0].newName).toBe('a.txt');
    expect(rename('a.txt', rule('regex', { pattern: '.+', replacement: '', applyToExtension: true })).error).toBe('Filename cannot be empty');
  });

  it.each([
    ['   ', 'Filename cannot be empty'],
    ['a/b', 'Filename cannot contain path separators'],
    ['..\\x', 'Filename cannot contain path separators'],
    ['a\0b', 'Filename contains invalid characters'],
    ['x'.repeat(256), 'Filename too long (max 255 characters)'],
    ['a?b', 'Filename contains reserved characters'],
    ['fine.txt', null],
  ])('validates %j', (name, error) => {
    expect(validateFilename(name)).toBe(error);
  });
});
