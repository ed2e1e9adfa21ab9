// The folder-contents read of a pane's list view. Each read supersedes the pane's earlier ones
// (a new generation of "<pane>:folder"). A read asks first for the folder's first page of files,
// which a long folder answers long before its whole level, and then, when that page did not hold
// every file, for the whole level under the same generation. Start-up sends the first read as
// soon as it knows the folder it will show, before the view exists; the view then takes that
// read over rather than asking again, as long as no newer read of the pane has begun in between.
import { invoke } from '../bridge';
import { hasNonSourceFilters } from './filters';
import { FIRST_PAGE } from './listing';
import { beginReadGeneration, currentReadGeneration, readGroupKey, readPool, StaleReadError, type PaneId } from './reads';
import type { FilterCriteria, FolderContents, TabState } from './types';
import type { SortColumn, SortDirection } from './viewState';

export interface FolderRead {
  sourceId: number;
  folderPath: string;
  sortBy: SortColumn;
  sortDir: SortDirection;
  showHidden: boolean;
  filters: FilterCriteria | null;
}

// The read of a folder as a tab shows it: the colour-label order lists by name, and the source
// alone is no filter.
export function folderReadOf(
  sourceId: number,
  folderPath: string,
  tab: Pick<TabState, 'sortColumn' | 'sortDirection' | 'filters'>,
  showHidden: boolean,
): FolderRead {
  return {
    sourceId,
    folderPath,
    sortBy: tab.sortColumn === 'color_label' ? 'name' : tab.sortColumn,
    sortDir: tab.sortDirection,
    showHidden,
    filters: hasNonSourceFilters(tab.filters) ? tab.filters : null,
  };
}

interface SentRead {
  key: string;
  generation: number;
  firstPage: Promise<FolderContents>;
  reply: Promise<FolderContents>;
}

const sentAhead = new Map<PaneId, SentRead>();

// A page with fewer entries than it was allowed is the whole level.
export const isWholeLevel = (page: FolderContents) => page.files.length + page.bundles.length < FIRST_PAGE;

export interface PagedRead {
  // The level's first files in the views' order, with the subfolders shown among them.
  firstPage: Promise<FolderContents>;
  reply: Promise<FolderContents>;
}

// Asks for the level's first page and then, when that page did not hold every file, for the
// whole level under the same cancel group and generation.
export function readFirstPageThenWhole(args: FolderRead & { cancelGroup: string; cancelGen: number }): PagedRead {
  const firstPage = invoke('get_folder_contents', { ...args, limit: FIRST_PAGE });
  const reply = firstPage.then((page) => {
    if (isWholeLevel(page)) return page;
    // A newer read of the group has begun: the rest of this level would only be cancelled.
    if (currentReadGeneration(args.cancelGroup) !== args.cancelGen) throw new StaleReadError();
    return invoke('get_folder_contents', args);
  });
  return { firstPage, reply };
}

function send(pane: PaneId, read: FolderRead): SentRead {
  const group = readGroupKey(pane, 'folder');
  const generation = beginReadGeneration(group);
  const sent = readFirstPageThenWhole({ ...read, cancelGroup: group, cancelGen: generation });
  return { key: JSON.stringify(read), generation, ...sent };
}

// Sends the read ahead of the view that will show it.
export function sendFolderReadAhead(pane: PaneId, read: FolderRead): void {
  const sent = send(pane, read);
  sent.reply.catch(() => {});
  sentAhead.set(pane, sent);
}

// Reads the folder for the view, taking over the read sent ahead when it asked for the same.
// `isStale` is the view's own check that a newer request has replaced this one. `onFirstPage`
// gets a long folder's first page while the whole level is still on its way.
export function readFolder(
  pane: PaneId,
  read: FolderRead,
  isStale: () => boolean,
  onFirstPage: (page: FolderContents) => void = () => {},
): Promise<FolderContents> {
  const ahead = sentAhead.get(pane);
  sentAhead.delete(pane);
  const current = ahead && ahead.key === JSON.stringify(read) && ahead.generation === currentReadGeneration(readGroupKey(pane, 'folder'));
  return readPool.run(() => {
    const sent = current ? ahead : send(pane, read);
    sent.firstPage.then(
      (page) => {
        if (!isWholeLevel(page) && !isStale()) onFirstPage(page);
      },
      () => {},
    );
    return sent.reply;
  }, isStale);
}
