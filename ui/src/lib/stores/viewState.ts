// Small window-level stores that several modules read: what the active tab shows, its view,
// the sort last set, and where the keyboard cursor is.
import { writable } from 'svelte/store';

export type ViewMode = 'flat' | 'folder' | 'column' | 'grid';
export type SortColumn = 'name' | 'size' | 'modified_at' | 'color_label';
export type SortDirection = 'asc' | 'desc';

export const currentView = writable<ViewMode>('flat');
export const currentSourceId = writable<number | null>(null);
export const currentSourcePath = writable<string | null>(null);
export const currentSortColumn = writable<SortColumn>('modified_at');
export const currentSortDirection = writable<SortDirection>('desc');
export const focusedRegion = writable<'filelist' | 'sidebar'>('filelist');
export const selectedSidebarIndex = writable(-1);
