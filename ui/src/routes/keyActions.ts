// The main window's keyboard: a key press matched to its action and the action run on the focused
// region (sidebar or file list), the active view, its column store, the filter bar or the tabs.
import { get } from 'svelte/store';
import * as edit from '../lib/editOperations';
import { cursorStep, extendSelection, isTextTarget, keepsOwnKey, nextTabIndex, prevTabIndex } from '../lib/keyboard';
import type { PageView } from '../lib/fileViewState.svelte';
import type { DisplayItem } from '../lib/listBlocks';
import { revealedPath, revealPath } from '../lib/itemActions';
import { undoLastOperation } from '../lib/rename/apply';
import type { ColumnStore } from '../lib/stores/columns';
import { bookmarkScopes, savedScopes, type FilterState } from '../lib/stores/filters';
import { effectiveKeybindings, matchKeybinding } from '../lib/stores/keybindings';
import type { Navigation } from '../lib/stores/navigation.svelte';
import type { PaneId } from '../lib/stores/reads';
import { cloudSources, localSources, networkSources } from '../lib/stores/sources';
import { firstRunCompleted } from '../lib/stores/settings';
import type { Tabs } from '../lib/stores/tabs';
import { isModalOpen } from '../lib/stores/toasts';
import type { Scope } from '../lib/stores/types';
import type { ViewState } from '../lib/stores/viewState';

type Digit = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;
type EditAction =
  | 'copy'
  | 'cut'
  | 'paste'
  | 'delete'
  | 'rename'
  | 'newFolder'
  | 'tagFiles'
  | 'copyToOtherPane'
  | 'moveToOtherPane'
  | `applyColorLabel${Digit}`;
// The actions a key press runs here; the others (preferences, palette, overlays) have their own
// listeners.
export type KeyAction =
  | EditAction
  | 'navigateUp'
  | 'navigateDown'
  | 'expandSelected'
  | 'collapseSelected'
  | 'openSelected'
  | 'revealSelected'
  | 'switchFocus'
  | 'toggleSelection'
  | 'selectAll'
  | 'undo'
  | 'toggleShowHidden'
  | 'focusSearch'
  | 'focusContentSearch'
  | 'historyBack'
  | 'historyForward'
  | 'navigateUpDirectory'
  | 'newTab'
  | 'closeTab'
  | 'nextTab'
  | 'prevTab'
  | 'moveTabLeft'
  | 'moveTabRight'
  | 'toggleSplitPane'
  | `switchToTab${Digit}`;

// What the keyboard needs of the active list, grid or column view.
export type KeyView = Pick<
  PageView,
  | 'getItemAtIndex'
  | 'getKeyForIndex'
  | 'getEffectiveTotalCount'
  | 'getRangeSelectionKeys'
  | 'getAllSelectionKeys'
  | 'scrollToIndex'
  | 'navigateIntoSelected'
  | 'openSelectedFile'
  | 'toggleArchiveAt'
  | 'getItemsPerRow'
  | 'clearFocusedIndex'
>;

export interface FilterBarKeys {
  toggleShowHidden(): void;
  focusSearch(): void;
  focusContentSearch(): void;
}

// The window's parts the actions act on.
export interface KeyTargets {
  tabs: Tabs;
  view: ViewState;
  filters: FilterState;
  navigation: Navigation;
  activeView(): KeyView | null;
  // The column view's store when the active view is the column view.
  activeColumns(): ColumnStore | null;
  focusActiveList(): void;
  focusSidebar(): void;
  // Moves the focus to the next or previous control of the window's Tab order.
  stepFocus(step: 1 | -1): void;
  filterBar(): FilterBarKeys | null;
  editContext: edit.EditContext;
  showScope(scope: Scope): Promise<void>;
  closeActiveTab(): void;
  toggleSplit(): void;
}

export function createKeyActions(targets: KeyTargets) {
  const { tabs, navigation, activeView, activeColumns, focusActiveList, editContext } = targets;
  const { currentView, focusedRegion, selectedSidebarIndex } = targets.view;

  const sidebarList = () => [...get(localSources), ...get(cloudSources), ...get(networkSources)];
  const sidebarScopes = () => [...get(bookmarkScopes), ...get(savedScopes)];

  function moveCursor(step: number, sideways = false) {
    if (get(focusedRegion) === 'sidebar') {
      const n = sidebarList().length + sidebarScopes().length;
      const next = cursorStep(get(selectedSidebarIndex), step, n);
      if (next !== null) selectedSidebarIndex.set(next);
      return;
    }
    const columns = activeColumns();
    if (columns) {
      if (step < 0) columns.moveUp();
      else columns.moveDown();
      focusActiveList();
      return;
    }
    const view = activeView();
    const state = tabs.getActiveTabState();
    if (!view || !state) return;
    const next = cursorStep(state.selectedDisplayIndex, sideways ? step : gridStep(view, step), view.getEffectiveTotalCount());
    if (next === null) return;
    const key = view.getKeyForIndex(next);
    if (key) navigation.selectItem(key, next);
    else tabs.updateActiveTabState({ selectedDisplayIndex: next, lastSelectedIndex: next });
    view.scrollToIndex(next);
    clearGridFocus(view);
    focusActiveList();
  }

  // In the grid, up and down move by a whole row of cards.
  const gridStep = (view: KeyView, step: number) => (view.getItemsPerRow ? step * view.getItemsPerRow() : step);
  const clearGridFocus = (view: KeyView) => view.clearFocusedIndex?.();

  function growSelection(step: number, sideways = false) {
    const columns = activeColumns();
    if (columns) {
      const column = columns.focusedColumn();
      if (!column || column.selectedIndices.length === 0) return;
      const target = step > 0 ? Math.min(column.displayItems.length - 1, Math.max(...column.selectedIndices) + 1) : Math.max(0, Math.min(...column.selectedIndices) - 1);
      columns.selectRange(columns.get().focusedColumnIndex, column.selectedIndices[0], target);
      return;
    }
    const view = activeView();
    const state = tabs.getActiveTabState();
    if (!view || !state) return;
    const result = extendSelection(state.selectedDisplayIndex, state.lastSelectedIndex, sideways ? step : gridStep(view, step), view.getEffectiveTotalCount());
    if (!result) return;
    if (!result.range) {
      const key = view.getKeyForIndex(result.cursor);
      if (key) navigation.selectItem(key, result.cursor);
    } else {
      tabs.updateActiveTabState({ selectedDisplayIndex: result.cursor });
      navigation.addToSelection(view.getRangeSelectionKeys(result.range[0], result.range[1]), result.cursor);
    }
    view.scrollToIndex(result.cursor);
    clearGridFocus(view);
    focusActiveList();
  }

  function switchFocus() {
    if (get(tabs.paneStore).splitEnabled) {
      tabs.panes.toggleActivePane();
      const id = tabs.panes.getCurrentActiveTabId();
      if (id) tabs.switchToTab(id);
      focusActiveList();
      return;
    }
    if (get(focusedRegion) === 'sidebar') {
      const total = sidebarList().length + sidebarScopes().length;
      if (get(selectedSidebarIndex) === -1 && total > 0) {
        selectedSidebarIndex.set(0);
        targets.focusSidebar();
        return;
      }
      focusedRegion.set('filelist');
      selectedSidebarIndex.set(-1);
      focusActiveList();
      const view = activeView();
      const state = tabs.getActiveTabState();
      if (view && state && state.selectedDisplayIndex === -1 && view.getEffectiveTotalCount() > 0) {
        const key = view.getKeyForIndex(0);
        if (key) navigation.selectItem(key, 0);
      }
      return;
    }
    focusedRegion.set('sidebar');
    tabs.updateActiveTabState({ selectedDisplayIndex: -1 });
    placeSidebarCursor();
    targets.focusSidebar();
  }

  // The sidebar's cursor on the entry of what the active tab shows: its source or its scope.
  function placeSidebarCursor() {
    const list = sidebarList();
    const scopeId = get(targets.filters.activeScopeId);
    const sourceAt = list.findIndex((s) => s.id === get(targets.view.selectedSourceId));
    if (scopeId !== null) {
      const at = sidebarScopes().findIndex((s) => s.id === scopeId);
      if (at >= 0) selectedSidebarIndex.set(list.length + at);
    } else if (sourceAt >= 0) selectedSidebarIndex.set(sourceAt);
  }

  // The focus came to the sidebar itself (Tab, a click on its background): its cursor starts
  // on the current entry, or on the first when none is current, so that the arrow keys and
  // Enter act from there.
  function enterSidebar() {
    focusedRegion.set('sidebar');
    if (get(selectedSidebarIndex) !== -1) return;
    placeSidebarCursor();
    if (get(selectedSidebarIndex) === -1 && sidebarList().length + sidebarScopes().length > 0) selectedSidebarIndex.set(0);
  }

  // The focus went from the sidebar to another control: the keys act on the file list again.
  function leaveSidebar() {
    selectedSidebarIndex.set(-1);
    focusedRegion.set('filelist');
  }

  async function openSelected() {
    if (get(focusedRegion) === 'sidebar') {
      const index = get(selectedSidebarIndex);
      if (index === -1) return;
      const list = sidebarList();
      if (index < list.length) navigation.selectSource(list[index].id);
      else {
        const scope = sidebarScopes()[index - list.length];
        if (scope) await targets.showScope(scope);
      }
      focusedRegion.set('filelist');
      selectedSidebarIndex.set(-1);
      focusActiveList();
      setTimeout(() => {
        if ((activeView()?.getEffectiveTotalCount() ?? 0) > 0) tabs.updateActiveTabState({ selectedDisplayIndex: 0 });
      }, 100);
      return;
    }
    const view = activeView();
    if (!view) return;
    const mode = get(currentView);
    if ((mode === 'folder' || mode === 'grid') && view.navigateIntoSelected()) return;
    view.openSelectedFile();
  }

  function cursorItem() {
    const state = tabs.getActiveTabState();
    return state ? (activeView()?.getItemAtIndex(state.selectedDisplayIndex) ?? null) : null;
  }

  function newTab() {
    if (!tabs.getActiveTabState()) return;
    tabs.createTab({ paneId: get(tabs.paneStore).activePaneId });
  }

  function cycleTab(step: 1 | -1) {
    const pane = get(tabs.paneStore).activePaneId;
    const list = tabs.getTabsForPane(pane);
    const at = list.findIndex((t) => t.id === tabs.panes.getActiveTabIdForPane(pane));
    const next = step > 0 ? nextTabIndex(at, list.length) : prevTabIndex(at, list.length);
    if (next !== null) tabs.switchToTab(list[next].id);
  }

  function switchToTabNumber(n: number) {
    const list = tabs.getTabsForPane(get(tabs.paneStore).activePaneId);
    if (list[n - 1]) tabs.switchToTab(list[n - 1].id);
  }

  function runEditAction(action: KeyAction): boolean {
    if (action === 'copy' || action === 'cut' || action === 'paste' || action === 'selectAll') edit.recordEditAction(action);
    switch (action) {
      case 'copy':
        return (void edit.copy(editContext), true);
      case 'cut':
        return (void edit.cut(editContext), true);
      case 'paste':
        return (void edit.paste(editContext), true);
      case 'delete':
        return (void edit.deleteSelection(editContext), true);
      case 'rename':
        return (edit.rename(editContext), true);
      case 'newFolder':
        return (edit.newFolder(editContext), true);
      case 'tagFiles':
        return (edit.tagFiles(editContext), true);
      case 'copyToOtherPane':
        return (void edit.transferToOtherPane(editContext, 'copy'), true);
      case 'moveToOtherPane':
        return (void edit.transferToOtherPane(editContext, 'move'), true);
      default:
        if (!action.startsWith('applyColorLabel')) return false;
        void edit.applyColorLabel(editContext, Number(action.slice('applyColorLabel'.length)) - 1);
        return true;
    }
  }

  function runAction(action: KeyAction) {
    if (runEditAction(action)) return;
    const pane = get(tabs.paneStore).activePaneId;
    const state = tabs.getActiveTabState();
    switch (action) {
      case 'navigateUp':
        return moveCursor(-1);
      case 'navigateDown':
        return moveCursor(1);
      case 'expandSelected':
      case 'collapseSelected': {
        if (get(currentView) === 'grid') return moveCursor(action === 'expandSelected' ? 1 : -1, true);
        const columns = activeColumns();
        if (columns) return void (action === 'expandSelected' ? columns.moveRight() : columns.moveLeft());
        const item = cursorItem();
        if (item?.type === 'archive' && item.isExpanded === (action === 'collapseSelected') && state) {
          activeView()?.toggleArchiveAt(state.selectedDisplayIndex);
        }
        return;
      }
      case 'openSelected':
        return void openSelected();
      case 'revealSelected': {
        const item = cursorItem();
        if ((item?.type === 'file' || item?.type === 'archived-file') && item.file.onDisk) void revealPath(revealedPath(item.file));
        else if (item?.type === 'archive' && item.archive.onDisk) void revealPath(item.archive.path);
        return;
      }
      case 'switchFocus':
        return switchFocus();
      case 'toggleSelection': {
        if (activeColumns()) return;
        if (!state || state.selectedDisplayIndex < 0 || get(focusedRegion) !== 'filelist') return;
        const key = activeView()?.getKeyForIndex(state.selectedDisplayIndex);
        if (key) navigation.toggleItemSelection(key, state.selectedDisplayIndex);
        return;
      }
      case 'undo':
        return void undoLastOperation();
      case 'selectAll': {
        const columns = activeColumns();
        if (columns) return columns.selectAll(columns.get().focusedColumnIndex);
        const keys = activeView()?.getAllSelectionKeys();
        if (keys) navigation.setSelection(keys);
        return;
      }
      case 'toggleShowHidden':
        return void targets.filterBar()?.toggleShowHidden();
      case 'focusSearch':
        return targets.filterBar()?.focusSearch();
      case 'focusContentSearch':
        return void targets.filterBar()?.focusContentSearch();
      case 'historyBack':
        return void navigation.goBack(pane);
      case 'historyForward':
        return void navigation.goForward(pane);
      case 'navigateUpDirectory':
        if (activeColumns()) return activeColumns()?.moveLeft();
        return navigation.goUpOneLevel(pane);
      case 'newTab':
        return newTab();
      case 'closeTab':
        return targets.closeActiveTab();
      case 'nextTab':
        return cycleTab(1);
      case 'prevTab':
        return cycleTab(-1);
      case 'moveTabLeft':
      case 'moveTabRight': {
        const id = tabs.panes.getCurrentActiveTabId();
        if (id) tabs.moveTab(id, action === 'moveTabLeft' ? 'left' : 'right');
        return;
      }
      case 'toggleSplitPane':
        return targets.toggleSplit();
      default:
        if (action.startsWith('switchToTab')) switchToTabNumber(Number(action.slice('switchToTab'.length)));
    }
  }

  function onkeydown(event: KeyboardEvent) {
    if (get(firstRunCompleted) !== true) return;
    const bindings = get(effectiveKeybindings);
    const action = matchKeybinding(event, bindings);
    if (action === 'openCommandPalette') {
      event.preventDefault();
      return;
    }
    if (get(isModalOpen)) return;
    const noMods = !event.ctrlKey && !event.metaKey && !event.altKey;
    // Tab walks every control of the window in order, from text fields too, as in any desktop
    // file manager; the sidebar and each list are one stop, moved within by the arrow keys.
    if (event.key === 'Tab' && noMods && !action) {
      if (event.defaultPrevented) return;
      event.preventDefault();
      targets.stepFocus(event.shiftKey ? -1 : 1);
      return;
    }
    if (isTextTarget(event.target) || keepsOwnKey(event)) return;
    if (event.key === 'Backspace' && noMods) {
      const mode = get(currentView);
      const columns = mode === 'column' ? activeColumns() : null;
      if (columns && columns.get().focusedColumnIndex > 0) {
        event.preventDefault();
        columns.moveLeft();
        return;
      }
      if ((mode === 'folder' || mode === 'grid') && navigation.path.length > 0) {
        event.preventDefault();
        navigation.goUpOneLevel();
        return;
      }
    }
    if (event.shiftKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown') && noMods && get(focusedRegion) === 'filelist') {
      event.preventDefault();
      growSelection(event.key === 'ArrowDown' ? 1 : -1);
      return;
    }
    if (event.shiftKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight') && noMods && get(currentView) === 'grid' && get(focusedRegion) === 'filelist') {
      event.preventDefault();
      growSelection(event.key === 'ArrowRight' ? 1 : -1, true);
      return;
    }
    if (action) {
      event.preventDefault();
      // Actions routed elsewhere fall through the switch untouched.
      runAction(action as KeyAction);
    }
  }

  // The mouse's back and forward buttons travel the history of the pane under the pointer.
  function onmousedown(event: MouseEvent) {
    if (get(firstRunCompleted) !== true || (event.button !== 3 && event.button !== 4)) return;
    event.preventDefault();
    const paneEl = (event.target as Element | null)?.closest('[data-pane-id]');
    const pane = (paneEl?.getAttribute('data-pane-id') as PaneId | null) ?? get(tabs.paneStore).activePaneId;
    void (event.button === 3 ? navigation.goBack(pane) : navigation.goForward(pane));
  }

  return { onkeydown, onmousedown, cursorItem, enterSidebar, leaveSidebar };
}
