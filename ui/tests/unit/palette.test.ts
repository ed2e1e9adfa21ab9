import { describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { fuzzyScore, highlightMatches } from '../../src/lib/fuzzy';
import { buildPaletteEntries, PALETTE_COMMANDS, type PaletteContext } from '../../src/lib/palette/commands';
import { paletteRows, rankEntries, wrapPosition } from '../../src/lib/palette/ranking';
import { buildShortcutCatalog, searchCatalog } from '../../src/lib/palette/shortcutCatalog';
import { DEFAULT_KEYBINDINGS, mergeKeybindings } from '../../src/lib/stores/keybindings';
import type { Scope, Source } from '../../src/lib/stores/types';

const noop = () => {};
const context = (fields: Partial<PaletteContext> = {}): PaletteContext => ({
  selectedFilePath: '',
  currentSourceId: null,
  hasActiveFilters: false,
  hasSelectedFiles: false,
  selectSource: noop, activateScope: noop, syncSource: noop, syncAllSources: noop, revealSelected: noop,
  copySelectedPath: noop, setView: noop, openSaveScope: noop, addFolder: noop, connectOneDrive: noop,
  connectDropbox: noop, tagFiles: noop, batchRename: noop, manageTags: noop, openPreferences: noop,
  togglePreviewPane: noop, sendFeedback: noop,
  ...fields,
});
const scope = (id: number, name: string) => ({ id, name }) as Scope;
const source = (id: number, name: string, type: Source['type']) => ({ id, name, type }) as Source;

describe('fuzzy score and highlight', () => {
  it.each([
    ['ab', 'ab', 14],
    ['ab', 'xab', 4],
    ['', 'anything', 0],
    ['up', 'Navigate Up', 7],
    ['ba', 'ab', null],
  ])('%s in %s scores %s', (query, text, score) => {
    expect(fuzzyScore(query, text)).toBe(score);
  });

  it('splits the text into matched runs, or gives it whole when a letter is missing', () => {
    expect(highlightMatches('rcs', 'Re-index Current Source')).toEqual([
      { text: 'R', highlight: true },
      { text: 'e-index ', highlight: false },
      { text: 'C', highlight: true },
      { text: 'urrent ', highlight: false },
      { text: 'S', highlight: true },
      { text: 'ource', highlight: false },
    ]);
    expect(highlightMatches('rcz', 'Re-index Current Source')).toEqual([{ text: 'Re-index Current Source', highlight: false }]);
  });
});

describe('palette entries', () => {
  const scopes = [scope(1, 'Invoices'), scope(2, 'Photos')];
  const sources = [source(5, 'Home', 'local'), source(6, 'Drive', 'cloud'), source(7, 'NAS', 'network')];

  it('offers scopes, sources and the 12 commands that need no selection', () => {
    const entries = buildPaletteEntries(context(), scopes, sources);
    expect(entries.map((e) => e.category)).toEqual(['scope', 'scope', 'source', 'source', 'source', ...Array(12).fill('command')]);
    expect(entries.filter((e) => e.category === 'source').map((e) => e.icon)).toEqual(['folder', 'cloud', 'folder']);
    const labels = entries.map((e) => e.label);
    for (const absent of ['Re-index Current Source', 'Show in File Manager', 'Copy Path', 'Create New Scope from Current Filters', 'Tag Files', 'Batch Rename']) {
      expect(labels).not.toContain(absent);
    }
  });

  it('offers every command when a source, a path, filters and files are selected, and runs them on the snapshot', () => {
    const syncSource = vi.fn();
    const entries = buildPaletteEntries(
      context({ currentSourceId: 5, selectedFilePath: '/a', hasActiveFilters: true, hasSelectedFiles: true, syncSource }),
      [],
      [],
    );
    expect(entries).toHaveLength(PALETTE_COMMANDS.length);
    entries.find((e) => e.id === 'cmd-reindex-current')!.execute();
    expect(syncSource).toHaveBeenCalledWith(5);
  });

  it('keeps the entries that hold the letters in order, groups them by category and wraps the position', () => {
    const entries = buildPaletteEntries(context({ currentSourceId: 5 }), scopes, sources);
    const ranked = rankEntries(entries, 'rcs');
    expect(ranked.map((e) => e.label)).toContain('Re-index Current Source');
    expect(ranked.every((e) => fuzzyScore('rcs', e.label) !== null)).toBe(true);
    const all = paletteRows(rankEntries(entries, ''));
    expect(all.filter((r) => r.kind === 'header').map((r) => r.kind === 'header' && r.label)).toEqual(['Scopes', 'Sources', 'Commands']);
    expect(wrapPosition(0, -1, 5)).toBe(4);
    expect(wrapPosition(4, 1, 5)).toBe(0);
  });
});

describe('shortcut catalogue', () => {
  const catalog = buildShortcutCatalog(mergeKeybindings({}));
  const find = (query: string) => searchCatalog(catalog, query).map((r) => r.label);

  it.each(['ctrl t', 'control+t', 'ctrlt'])('finds New Tab by %s', (query) => {
    expect(find(query)).toContain('New Tab');
  });

  it('matches two-modifier bindings in both orders', () => {
    expect(find('ctrl+shift+r')).toContain('Reveal in File Manager');
    expect(find('shift ctrl r')).toContain('Reveal in File Manager');
  });

  it('ranks a label match above key-only matches', () => {
    expect(find('up')[0]).toBe('Navigate Up');
  });

  it('lists the 14 palette commands without an action as unbound rows', () => {
    const palette = catalog.filter((r) => r.source === 'palette');
    expect(palette).toHaveLength(14);
    expect(palette.every((r) => r.keyText === '' && r.searchTokens.length === 1)).toBe(true);
    expect(catalog.filter((r) => r.source === 'action').find((r) => r.id === 'openShortcutsOverlay')?.binding).toEqual(
      DEFAULT_KEYBINDINGS.find((b) => b.action === 'openShortcutsOverlay'),
    );
  });
});
