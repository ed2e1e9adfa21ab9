// One folder level as the card view lists it: the inside of an application bundle, the list of
// sources when several are in view, or a folder of one source (read as the list view reads it,
// a long folder's first page first); each read through the read pool under the pane's cancel
// group.
import { invoke } from './bridge';
import { folderItems, multiSourceIds, sourceRootItems, type DisplayItem } from './listBlocks';
import { hasNonSourceFilters } from './stores/filters';
import { folderReadOf, readFolder } from './stores/folderReads';
import { beginReadGeneration, readGroupKey, readPool, type PaneId } from './stores/reads';
import type { FilterCriteria, FolderContents, NavigationSegment, Source } from './stores/types';
import type { SortColumn, SortDirection } from './stores/viewState';

export type LevelRequest =
  | { kind: 'bundle'; bundlePath: string; subPath: string | null; listedPath: string }
  | { kind: 'sources'; ids: number[]; withCounts: boolean }
  | { kind: 'folder'; sourceId: number; folderPath: string }
  | { kind: 'none' };

export const rootPathOfSource = (source: Source) => (source.type === 'local' ? source.path : '/');

export function levelRequest(path: NavigationSegment[], filters: FilterCriteria, sourceId: number | null, sources: Source[]): LevelRequest {
  const bundle = [...path].reverse().find((s) => s.type === 'bundle');
  if (bundle) {
    const last = path[path.length - 1];
    const subPath = last.type === 'bundle-folder' ? last.bundleSubPath : null;
    return { kind: 'bundle', bundlePath: bundle.path, subPath, listedPath: subPath ? `${bundle.path}/${subPath}` : bundle.path };
  }
  const root = path.find((s) => s.type === 'source-root');
  let id = root && root.type === 'source-root' ? root.sourceId : null;
  if (id === null) {
    const several = multiSourceIds(filters, sourceId, sources);
    if (several) return { kind: 'sources', ids: several, withCounts: hasNonSourceFilters(filters) };
    id = sourceId ?? (filters.sourceIds.length === 1 ? filters.sourceIds[0] : null);
  }
  const source = id === null ? undefined : sources.find((s) => s.id === id);
  if (!source) return { kind: 'none' };
  const last = path[path.length - 1];
  const folderPath = last && last.type !== 'source-root' ? last.path : rootPathOfSource(source);
  return { kind: 'folder', sourceId: source.id, folderPath };
}

export interface LevelOptions {
  paneId: PaneId;
  sortColumn: SortColumn;
  sortDirection: SortDirection;
  showHidden: boolean;
  filters: FilterCriteria;
  sources: Source[];
  isStale: () => boolean;
  // The rows of a long folder's first page, while the rest of the folder comes.
  onFirstRows?: (rows: DisplayItem[]) => void;
}

// The display rows of the level; a read superseded by a newer one rejects as stale.
export async function loadLevel(request: LevelRequest, options: LevelOptions): Promise<DisplayItem[]> {
  const { paneId, sortColumn, sortDirection, isStale } = options;
  switch (request.kind) {
    case 'none':
      return [];
    case 'bundle': {
      const contents = await readPool.run(
        () => invoke('browse_bundle_contents', { bundlePath: request.bundlePath, subPath: request.subPath }),
        isStale,
      );
      return folderItems(contents, request.listedPath, sortColumn, sortDirection);
    }
    case 'sources': {
      if (!request.withCounts) return sourceRootItems(request.ids, options.sources);
      const cancelGroup = readGroupKey(paneId, 'folder');
      const cancelGen = beginReadGeneration(cancelGroup);
      try {
        const counts = await readPool.run(
          () => invoke('get_filtered_counts_by_source', { filters: options.filters, showHidden: options.showHidden, cancelGroup, cancelGen }),
          isStale,
        );
        return sourceRootItems(request.ids, options.sources, counts);
      } catch (error) {
        if (isStale()) throw error;
        return sourceRootItems(request.ids, options.sources);
      }
    }
    case 'folder': {
      const read = folderReadOf(request.sourceId, request.folderPath, { sortColumn, sortDirection, filters: options.filters }, options.showHidden);
      const items = (contents: FolderContents) => folderItems(contents, request.folderPath, sortColumn, sortDirection);
      const contents = await readFolder(paneId, read, isStale, (page) => options.onFirstRows?.(items(page)));
      return items(contents);
    }
  }
}
