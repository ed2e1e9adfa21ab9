import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, callsOf, resetCore } from './fakeCore';
import { enterChoice, highlightDown, highlightUp, typeSuggestions } from '../../src/lib/filters/typeFilter';
import { joinName, rootLabel, segmentPath, segmentsBelowRoot } from '../../src/lib/filters/folderPaths';
import { lastComponent, pathEntryError } from '../../src/lib/filters/pathFilter';
import { calendarRangeText, dateTriggerLabel, rangeBounds, toCalendarDate } from '../../src/lib/filters/dates';
import { labelTrigger, toggledKind, toggledLabel, toggledTagFilter } from '../../src/lib/filters/tagsAndLabels';
import { allClosed, closeAll, closeOutside } from '../../src/lib/filters/dropdowns';
import { CONTENT_SEARCH_UNAVAILABLE, contentSearchPaths, contentSearchUnavailableReason, filterSources } from '../../src/lib/filters/filterSources';
import { setThumbnailSize, thumbnailSize } from '../../src/lib/stores/thumbnailSize';
import { availableExtensions, loadExtensions } from '../../src/lib/stores/extensions';
import { deleteTag, getTagFilterMode, loadTags, tags, tagVersion } from '../../src/lib/stores/tags';
import type { ColorLabel } from '../../src/lib/stores/colorLabels';
import type { Source } from '../../src/lib/stores/types';

beforeEach(() => resetCore());
afterEach(() => vi.useRealTimers());

const local = (id: number, path: string): Source =>
  ({ id, name: `s${id}`, type: 'local', path, fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle', lastIndexDurationMs: null });
const network = (id: number): Source =>
  ({ id, name: `n${id}`, type: 'network', protocol: 'webdav', displayEndpoint: 'x', fileCount: 0, lastSyncedAt: null, createdAt: 0, ignorePatterns: [], syncStatus: 'idle' });

describe('type filter', () => {
  const available = ['pdf', 'PDFX', 'txt', 'md'];

  it('offers extensions not chosen yet that contain the text in any case', () => {
    expect(typeSuggestions(available, [], 'pd')).toEqual(['pdf', 'PDFX']);
    expect(typeSuggestions(available, ['pdf'], 'pd')).toEqual(['PDFX']);
    expect(typeSuggestions(available, [], '')).toEqual(available);
  });

  it.each([
    ['the highlighted suggestion', ['pdf', 'PDFX'], 1, 'pd', 'PDFX'],
    ['the first suggestion when it is the text in another case', ['pdf', 'PDFX'], -1, 'PDF', 'pdf'],
    ['nothing when no suggestion equals the text', ['PDFX'], -1, 'pd', null],
    ['nothing without suggestions', [], -1, 'pdf', null],
  ])('Enter adds %s', (_name, list, highlight, text, expected) => {
    expect(enterChoice(list as string[], highlight as number, text as string)).toBe(expected);
  });

  it('moves the highlight within the list and opens it on ArrowDown', () => {
    expect(highlightDown({ open: false, highlight: -1 }, 3)).toEqual({ open: true, highlight: 0 });
    expect(highlightDown({ open: true, highlight: 2 }, 3)).toEqual({ open: true, highlight: 2 });
    expect(highlightUp({ open: true, highlight: 0 })).toEqual({ open: true, highlight: 0 });
  });
});

describe('folder picker paths', () => {
  it.each([
    ['C:\\Data', 'Reports', 'C:\\Data\\Reports'],
    ['/home/me/docs', 'Reports', '/home/me/docs/Reports'],
    ['/', 'etc', '/etc'],
    ['C:\\', 'Data', 'C:\\Data'],
  ])('joins %s and %s', (path, name, expected) => {
    expect(joinName(path, name)).toBe(expected);
  });

  it('labels the root and lists only the segments below it', () => {
    expect(rootLabel('')).toBe('Root');
    expect(rootLabel('/')).toBe('Root');
    expect(rootLabel('/home/me')).toBe('me');
    expect(rootLabel('D:\\Files\\Work')).toBe('Work');
    expect(segmentsBelowRoot('/home/me/a/b', '/home/me')).toEqual([{ name: 'a', index: 2 }, { name: 'b', index: 3 }]);
    expect(segmentsBelowRoot('/home/me', '/home/me')).toEqual([]);
  });

  it('goes to a segment by its index over the whole path', () => {
    expect(segmentPath('/home/me/a/b', 2)).toBe('/home/me/a');
    expect(segmentPath('C:\\Data\\Reports\\2024', 1)).toBe('C:\\Data');
  });
});

describe('path filter entry', () => {
  const only = [local(1, 'D:\\Files')];
  it.each([
    ['Data', only, 'Please enter a valid absolute path'],
    ['C:\\Data', only, 'Path must be within the current source'],
    ['D:\\Files\\Work', only, null],
    ['/anywhere', [local(1, '/home'), local(2, '/srv')], null],
    ['/srv/x', [network(3)], null],
  ])('%s', (text, sources, expected) => {
    expect(pathEntryError(text, sources)).toBe(expected);
  });

  it.each([
    ['/home/me/Reports', 'Reports'],
    ['/home/me/Reports/', 'Reports'],
    ['C:\\Data\\Reports', 'Reports'],
  ])('shows %s as %s', (prefix, expected) => {
    expect(lastComponent(prefix)).toBe(expected);
  });
});

describe('date filter', () => {
  it('takes a one-day range as that whole day in local time', () => {
    const day = { year: 2026, month: 3, day: 3 };
    const [start, end] = rangeBounds(day, day);
    expect(end - start).toBe(86399);
    expect(toCalendarDate(start)).toEqual(day);
    expect(new Date(start * 1000).getHours()).toBe(0);
  });

  it('names the trigger after the range', () => {
    expect(dateTriggerLabel(undefined)).toBe('Date');
    expect(dateTriggerLabel({ preset: 'last14_days', startDate: null, endDate: null })).toBe('Last 2 weeks');
    expect(dateTriggerLabel({ preset: 'custom_range', startDate: null, endDate: null })).toBe('Custom');
    const [start, end] = rangeBounds({ year: 2026, month: 3, day: 3 }, { year: 2026, month: 3, day: 9 });
    expect(dateTriggerLabel({ preset: 'custom_range', startDate: start, endDate: end })).toBe('Mar 3 - 9');
  });

  it('writes the chosen range, with years only when they differ', () => {
    expect(calendarRangeText({ year: 2026, month: 3, day: 3 }, null, 'en-US')).toBe('Select a date range');
    expect(calendarRangeText({ year: 2026, month: 3, day: 3 }, { year: 2026, month: 4, day: 1 }, 'en-US')).toBe('Mar 3 - Apr 1');
    expect(calendarRangeText({ year: 2025, month: 12, day: 30 }, { year: 2026, month: 1, day: 2 }, 'en-US')).toBe('Dec 30, 2025 - Jan 2, 2026');
  });
});

describe('tag and label filters', () => {
  it('drops the tag filter when its last tag is unticked', () => {
    expect(toggledTagFilter(undefined, 4, 'and')).toEqual({ tagIds: [4], mode: 'and' });
    expect(toggledTagFilter({ tagIds: [4, 5], mode: 'or' }, 4, 'or')).toEqual({ tagIds: [5], mode: 'or' });
    expect(toggledTagFilter({ tagIds: [4], mode: 'or' }, 4, 'or')).toBeNull();
  });

  it.each([
    ['a label chip replaces "Unlabeled"', { kind: 'none' }, 2, { kind: 'specific', labelIds: [2] }],
    ['a label chip is appended', { kind: 'specific', labelIds: [1] }, 2, { kind: 'specific', labelIds: [1, 2] }],
    ['a selected chip is removed', { kind: 'specific', labelIds: [1, 2] }, 1, { kind: 'specific', labelIds: [2] }],
    ['the last selected chip clears the filter', { kind: 'specific', labelIds: [2] }, 2, null],
  ] as const)('%s', (_name, current, id, expected) => {
    expect(toggledLabel(current as never, id)).toEqual(expected);
  });

  it('toggles "Any label" and "Unlabeled"', () => {
    expect(toggledKind(undefined, 'any')).toEqual({ kind: 'any' });
    expect(toggledKind({ kind: 'any' }, 'any')).toBeNull();
    expect(toggledKind({ kind: 'any' }, 'none')).toEqual({ kind: 'none' });
  });

  it('names the label trigger, without a dot for a label that is gone', () => {
    const work: ColorLabel = { id: 1, name: 'Work', colorKey: 'blue', sortOrder: 0, createdAt: 0 };
    expect(labelTrigger(undefined, [work])).toEqual({ text: 'Label', dot: null });
    expect(labelTrigger({ kind: 'specific', labelIds: [1] }, [work])).toEqual({ text: 'Work', dot: work });
    expect(labelTrigger({ kind: 'specific', labelIds: [9] }, [work])).toEqual({ text: 'Label', dot: null });
    expect(labelTrigger({ kind: 'specific', labelIds: [1, 9] }, [work]).text).toBe('2 labels');
    expect(labelTrigger({ kind: 'none' }, [work]).text).toBe('Unlabeled');
  });
});

describe('dropdowns', () => {
  it('a click closes the open dropdowns whose wrapper does not hold it', () => {
    const open = { ...allClosed(), date: true, tags: true };
    const next = closeOutside(open, (className) => className === 'tag-filter-dropdown');
    expect(next.date).toBe(false);
    expect(next.tags).toBe(true);
  });

  it('Escape closes all and names the last one in registration order', () => {
    expect(closeAll({ ...allClosed(), source: true, path: true })).toEqual({ open: allClosed(), lastClosed: 'path' });
    expect(closeAll(allClosed()).lastClosed).toBeNull();
  });
});

describe('filter sources and content search', () => {
  const list = [local(1, '/home/a'), local(2, '/home/b'), network(3)];

  it('falls back to the effective source and drops unknown ids', () => {
    expect(filterSources([], 2, list).map((s) => s.id)).toEqual([2]);
    expect(filterSources([3, 99], 1, list).map((s) => s.id)).toEqual([3]);
  });

  it('is unavailable only when every filter source is a network source', () => {
    expect(contentSearchUnavailableReason([network(3)])).toBe(CONTENT_SEARCH_UNAVAILABLE);
    expect(contentSearchUnavailableReason([network(3), list[0]])).toBeNull();
    expect(contentSearchUnavailableReason([])).toBeNull();
  });

  it('searches the named local folders, or every local folder when no source is named', () => {
    expect(contentSearchPaths([2, 3], list)).toEqual(['/home/b']);
    expect(contentSearchPaths([], list)).toEqual(['/home/a', '/home/b']);
    expect(contentSearchPaths([3], list)).toEqual([]);
  });
});

describe('stores behind the bar', () => {
  it('writes the card size once, 300 ms after the last change', async () => {
    vi.useFakeTimers();
    answer('set_grid_thumbnail_size', null);
    for (let size = 128; size <= 200; size += 8) {
      setThumbnailSize(size);
      vi.advanceTimersByTime(50);
    }
    expect(get(thumbnailSize)).toBe(200);
    expect(callsOf('set_grid_thumbnail_size')).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(callsOf('set_grid_thumbnail_size')).toEqual([{ size: 200 }]);
  });

  it('keeps the extensions and tags it had when a load fails', async () => {
    answer('get_extensions', ['pdf']);
    answer('get_tags', [{ id: 1, name: 'a' }]);
    await loadExtensions();
    await loadTags();
    answer('get_extensions', () => Promise.reject('db gone'));
    answer('get_tags', () => Promise.reject('db gone'));
    await loadExtensions();
    await loadTags();
    expect(get(availableExtensions)).toEqual(['pdf']);
    expect(get(tags)).toEqual([{ id: 1, name: 'a' }]);
  });

  it('reloads the tags and raises the version after a deletion, and reads "or" when the mode fails', async () => {
    answer('delete_tag', null);
    answer('get_tags', []);
    const before = get(tagVersion);
    await deleteTag(1);
    expect(callsOf('get_tags')).toHaveLength(1);
    expect(get(tagVersion)).toBe(before + 1);
    answer('get_tag_filter_mode', () => Promise.reject('x'));
    expect(await getTagFilterMode()).toBe('or');
  });
});
