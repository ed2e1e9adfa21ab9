// The command palette's entries: the user's scopes, the sources, and the fixed table of
// application commands, each offered when its availability test passes.
import type { Category } from '../stores/keybindings';
import type { ViewMode } from '../stores/viewState';
import type { Scope, Source } from '../stores/types';

export interface PaletteContext {
  selectedFilePath: string;
  currentSourceId: number | null;
  hasActiveFilters: boolean;
  hasSelectedFiles: boolean;
  selectSource: (id: number) => void;
  activateScope: (id: number) => void;
  syncSource: (id: number) => void;
  syncAllSources: () => void;
  revealSelected: () => void;
  copySelectedPath: () => void;
  setView: (mode: ViewMode) => void;
  openSaveScope: () => void;
  addFolder: () => void;
  connectOneDrive: () => void;
  connectDropbox: () => void;
  tagFiles: () => void;
  batchRename: () => void;
  manageTags: () => void;
  openPreferences: () => void;
  togglePreviewPane: () => void;
  sendFeedback: () => void;
}

export interface PaletteCommand {
  id: string;
  label: string;
  icon: string;
  shortcutCategory: Category;
  action?: string;
  isAvailable?: (context: PaletteContext) => boolean;
  execute: (context: PaletteContext) => void;
}

export type EntryCategory = 'scope' | 'source' | 'command';
export interface PaletteEntry {
  id: string;
  label: string;
  category: EntryCategory;
  icon: string;
  execute: () => void;
}

const sourceSelected = (c: PaletteContext) => c.currentSourceId !== null;
const pathSelected = (c: PaletteContext) => c.selectedFilePath !== '';
const viewCommand = (mode: ViewMode, label: string, icon: string): PaletteCommand => ({
  id: `cmd-view-${mode === 'flat' ? 'list' : mode}`,
  label,
  icon,
  shortcutCategory: 'view',
  execute: (c) => c.setView(mode),
});

export const PALETTE_COMMANDS: PaletteCommand[] = [
  {
    id: 'cmd-reindex-current',
    label: 'Re-index Current Source',
    icon: 'refresh-cw',
    shortcutCategory: 'app',
    isAvailable: sourceSelected,
    execute: (c) => {
      if (c.currentSourceId !== null) c.syncSource(c.currentSourceId);
    },
  },
  { id: 'cmd-reindex-all', label: 'Re-index All Sources', icon: 'refresh-cw', shortcutCategory: 'app', execute: (c) => c.syncAllSources() },
  {
    id: 'cmd-reveal',
    label: 'Show in File Manager',
    icon: 'external-link',
    shortcutCategory: 'file-operations',
    action: 'revealSelected',
    isAvailable: pathSelected,
    execute: (c) => c.revealSelected(),
  },
  { id: 'cmd-copy-path', label: 'Copy Path', icon: 'copy', shortcutCategory: 'file-operations', isAvailable: pathSelected, execute: (c) => c.copySelectedPath() },
  viewCommand('flat', 'Switch to List View', 'list'),
  viewCommand('grid', 'Switch to Grid View', 'grid'),
  viewCommand('column', 'Switch to Column View', 'columns'),
  viewCommand('folder', 'Switch to Folder View', 'folder-tree'),
  {
    id: 'cmd-save-scope',
    label: 'Create New Scope from Current Filters',
    icon: 'save',
    shortcutCategory: 'navigation',
    isAvailable: (c) => c.hasActiveFilters,
    execute: (c) => c.openSaveScope(),
  },
  { id: 'cmd-add-folder', label: 'Add Folder', icon: 'folder-plus', shortcutCategory: 'app', execute: (c) => c.addFolder() },
  { id: 'cmd-connect-onedrive', label: 'Connect OneDrive', icon: 'cloud', shortcutCategory: 'app', execute: (c) => c.connectOneDrive() },
  { id: 'cmd-connect-dropbox', label: 'Connect Dropbox', icon: 'cloud', shortcutCategory: 'app', execute: (c) => c.connectDropbox() },
  {
    id: 'cmd-tag-files',
    label: 'Tag Files',
    icon: 'tag',
    shortcutCategory: 'tags-labels',
    action: 'tagFiles',
    isAvailable: (c) => c.hasSelectedFiles,
    execute: (c) => c.tagFiles(),
  },
  {
    id: 'cmd-batch-rename',
    label: 'Batch Rename',
    icon: 'pen-line',
    shortcutCategory: 'file-operations',
    isAvailable: (c) => c.hasSelectedFiles,
    execute: (c) => c.batchRename(),
  },
  { id: 'cmd-manage-tags', label: 'Manage Tags', icon: 'tags', shortcutCategory: 'tags-labels', execute: (c) => c.manageTags() },
  {
    id: 'cmd-preferences',
    label: 'Open Preferences',
    icon: 'settings',
    shortcutCategory: 'app',
    action: 'openPreferences',
    execute: (c) => c.openPreferences(),
  },
  {
    id: 'cmd-toggle-preview',
    label: 'Toggle Preview Pane',
    icon: 'panel-right',
    shortcutCategory: 'view',
    action: 'togglePreviewPane',
    execute: (c) => c.togglePreviewPane(),
  },
  { id: 'cmd-send-feedback', label: 'Send Feedback', icon: 'message-square', shortcutCategory: 'app', execute: (c) => c.sendFeedback() },
];

export function buildPaletteEntries(context: PaletteContext, scopes: Scope[], sources: Source[]): PaletteEntry[] {
  return [
    ...scopes.map((scope) => ({
      id: `scope-${scope.id}`,
      label: scope.name,
      category: 'scope' as const,
      icon: 'clipboard-list',
      execute: () => context.activateScope(scope.id),
    })),
    ...sources.map((source) => ({
      id: `source-${source.id}`,
      label: source.name,
      category: 'source' as const,
      icon: source.type === 'cloud' ? 'cloud' : 'folder',
      execute: () => context.selectSource(source.id),
    })),
    ...PALETTE_COMMANDS.filter((command) => !command.isAvailable || command.isAvailable(context)).map((command) => ({
      id: command.id,
      label: command.label,
      category: 'command' as const,
      icon: command.icon,
      execute: () => command.execute(context),
    })),
  ];
}
