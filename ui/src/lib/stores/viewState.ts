// Small window-level stores that several modules read: the source the window has selected,
// what the active tab shows, its view, the sort last set, and where the keyboard cursor is. One
// per window, built by `createWindowState`.
import { derived, writable } from 'svelte/store';
import { sources } from './sources';
import type { ViewMode, SortColumn, SortDirection } from '../bridgeTypes';
export type { ViewMode, SortColumn, SortDirection };

export class ViewState {
  readonly selectedSourceId = writable<number | null>(null);
  readonly selectedSource = derived([sources, this.selectedSourceId], ([list, id]) => list.find((s) => s.id === id) ?? null);
  readonly currentView = writable<ViewMode>('flat');
  readonly currentSourceId = writable<number | null>(null);
  readonly currentSourcePath = writable<string | null>(null);
  readonly currentSortColumn = writable<SortColumn>('modified_at');
  readonly currentSortDirection = writable<SortDirection>('desc');
  readonly focusedRegion = writable<'filelist' | 'sidebar'>('filelist');
  readonly selectedSidebarIndex = writable(-1);
}
