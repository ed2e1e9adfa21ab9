import { describe, expect, it } from 'vitest';
import type { ResultItem } from '../../src/lib/stores/contentSearch';
import { dateRangeBounds, filterResults, keepSelection, markQuery, resultCountText, resultDetailText, resultRowHeight, searchedAcrossText } from '../../src/lib/search/results';
import type { FilterCriteria } from '../../src/lib/stores/types';

const item = (path: string, type = 'PDF', modified_at = 1000, extra: Partial<ResultItem['hit']> = {}): ResultItem => ({
  hit: { path, source_id: '1', match_type: 'Filename', modified_at, size: 1, snippet: null, remote_id: null, ...extra },
  name: path.split('/').pop()!,
  type,
  sizeFormatted: '1 B',
  dateFormatted: '',
  sourceName: 'Home',
  isCloud: false,
  breadcrumb: 'Home › docs',
});
const filters = (fields: Partial<FilterCriteria> = {}): FilterCriteria => ({ sourceIds: [], typeFilters: [], ...fields });

describe('narrowing search results by the filters', () => {
  const results = [...Array(4)].map((_, i) => item(`/a/${i}.pdf`)).concat([...Array(6)].map((_, i) => item(`/b/${i}.txt`, 'TXT')));

  it('keeps types without regard to case and counts what it removed', () => {
    const kept = filterResults(results, filters({ typeFilters: ['pdf'] }));
    expect(kept).toHaveLength(4);
    expect(resultCountText(kept.length, results.length)).toBe('4 of 10 results');
    expect(resultCountText(1, 1)).toBe('1 result');
    expect(resultCountText(2, 2)).toBe('2 results');
    expect(filterResults(results, filters({ pathPrefixes: ['/b/'] }))).toHaveLength(6);
  });

  it('bounds last month by local midnight of its first day and 23:59:59 of its last', () => {
    const [start, end] = dateRangeBounds(filters({ dateRange: { preset: 'last_month', startDate: null, endDate: null } }), new Date(2024, 2, 31, 12))!;
    expect(new Date(start * 1000)).toEqual(new Date(2024, 1, 1, 0, 0, 0));
    expect(new Date(end * 1000)).toEqual(new Date(2024, 1, 29, 23, 59, 59));
    const custom = dateRangeBounds(filters({ dateRange: { preset: 'custom_range', startDate: null, endDate: 50 } }));
    expect(custom).toEqual([0, 50]);
    expect(filterResults([item('/x', 'PDF', 40), item('/y', 'PDF', 60)], filters({ dateRange: { preset: 'custom_range', startDate: null, endDate: 50 } }))).toHaveLength(1);
  });
});

describe('keeping the selected result', () => {
  const a = item('/a');
  const b = item('/b');
  const c = item('/c');
  it.each([
    ['a longer list keeps the selected path', [a, b], [c, a, b], 1, 2],
    ['a longer list without the path keeps the index', [a, b], [c, item('/d'), item('/e')], 1, 1],
    ['a re-sorted list of the same length goes to the top', [a, b], [b, a], 1, 0],
    ['a shorter list goes to the top', [a, b, c], [a, c], 2, 0],
    ['a first list goes to the top', null, [a, b], 1, 0],
  ])('%s', (_, previous, next, selected, expected) => {
    expect(keepSelection(previous, next, selected)).toBe(expected);
  });
});

describe('result rows', () => {
  it('marks the first whole occurrence of the query only', () => {
    expect(markQuery('Q3 Report.pdf', 'rep')).toEqual({ before: 'Q3 ', match: 'Rep', after: 'ort.pdf' });
    expect(markQuery('Q3 Report.pdf', 'rpt')).toBeNull();
  });

  it('describes content matches with and without a snippet', () => {
    expect(resultDetailText(item('/a', 'PDF', 0, { match_type: 'Content' }))).toBe('Home › docs · content match');
    expect(resultDetailText(item('/a', 'PDF', 0, { match_type: 'Content', snippet: 'net 30' }))).toBe('Home › docs · content match — net 30');
    expect(resultDetailText(item('/a'))).toBe('Home › docs');
  });

  it('sizes rows by density and font scale and words the searched sources', () => {
    expect(resultRowHeight('comfortable', 1)).toBe(57);
    expect(resultRowHeight('compact', 1.25)).toBe(51);
    expect(searchedAcrossText(1)).toBe('Searched across 1 source');
    expect(searchedAcrossText(3)).toBe('Searched across 3 sources');
    expect(searchedAcrossText(3, 'Work')).toBe("Searched within 'Work'");
  });
});
