// The main window's start-up: the stores' followers, the start-up reads, the location
// the window opens on, and the core's, tray's and menu's events; `stop` undoes all of it.
import { onWindowEvent, sendWindowEvent } from '../lib/windowEvents';
import { get } from 'svelte/store';
import { releaseRemoteImages } from '../lib/stores/remoteImages';
import { invoke, listen, type Unsubscribe } from '../lib/bridge';
import type { EventName, Events } from '../lib/bridgeEvents';
import { registerDropWindow } from '../lib/dragDrop';
import { whenIdle } from '../lib/deferredParts';
import * as edit from '../lib/editOperations';
import { dateFormats } from '../lib/format';
import { loadExtensions } from '../lib/stores/extensions';
import * as colorLabels from '../lib/stores/colorLabels';
import { scopes } from '../lib/stores/filters';
import { folderReadOf, sendFolderReadAhead } from '../lib/stores/folderReads';
import { followIndexing } from '../lib/stores/indexing';
import { previewState } from '../lib/stores/preview';
import type { PaneId } from '../lib/stores/reads';
import * as settings from '../lib/stores/settings';
import * as sourcesStore from '../lib/stores/sources';
import { startupLoads } from '../lib/stores/startupLoads';
import { restoreTabSession, saveTabSessionOnChange } from '../lib/stores/tabSession';
import type { Walkthrough } from '../lib/stores/walkthrough.svelte';
import * as theme from '../lib/stores/theme';
import { checkWhatsNew } from '../lib/stores/whatsNew';
import { checkForUpdatesAtStart } from '../lib/stores/updates';
import { offerCutBatchRename } from '../lib/rename/apply';
import type { WindowState } from '../lib/stores/windowState';
import { onWindowDragDrop, prepareDragIcons } from '../lib/windowDrops';

const { sources, cloudSources } = sourcesStore;

// What start-up needs of the window.
export interface StartupTargets {
  windowState: WindowState;
  sourcePathOf(id: number | null): string | null;
  refreshPane(pane: PaneId): void;
  togglePreview(): void;
  toggleSplit(): void;
  openSaveScope(): void;
  editContext: edit.EditContext;
  walkthrough: Walkthrough;
  // The menu's "Show Welcome Tour".
  openWelcome(): void;
  // The start-up location is chosen: the window can be drawn.
  locationChosen(): void;
  // The first rows are on screen (or none are coming): the sidebar's lists can follow.
  firstRowsShown(): void;
}

export function createStartup(targets: StartupTargets) {
  const { windowState, sourcePathOf, togglePreview, toggleSplit, editContext } = targets;
  const { tabs, view, listing, navigation, scopeActivator } = windowState;
  const { paneStore } = tabs;
  const dropWindow = { tabs, view, listing, refreshPane: targets.refreshPane };
  const cleanups: (() => void | Promise<void>)[] = [];
  let started = false;

  // The single pane's folder view of the start-up location reads its folder ahead of mounting;
  // true when it does.
  function sendStartupReadAhead(): boolean {
    const state = tabs.getActiveTabState();
    const id = get(view.selectedSourceId);
    if (!state || id === null || state.viewMode !== 'folder' || state.location.type !== 'source' || get(paneStore).splitEnabled) return false;
    sendFolderReadAhead('left', folderReadOf(id, sourcePathOf(id) ?? '/', state, get(settings.showHidden)));
    return true;
  }

  async function follow<E extends EventName>(event: E, handler: (payload: Events[E]) => void) {
    try {
      const handle: Unsubscribe = await listen(event, ({ payload }) => handler(payload));
      cleanups.push(handle);
    } catch (error) {
      console.error(`Failed to follow ${event}:`, error);
    }
  }

  async function start() {
    if (started) return;
    started = true;
    cleanups.push(windowState.follow());

    // The reads of start-up went out together before the window mounted: none of them needs
    // another's answer, and the listing's first read waits only for the settings and sources.
    const loads = startupLoads();
    await loads.settings;
    view.currentSortColumn.set(get(settings.defaultSortColumn));
    view.currentSortDirection.set(get(settings.defaultSortDirection));
    // Wanted only once the welcome is finished: it does not hold up the window.
    void targets.walkthrough.loadWalkthroughStatus();
    await loads.thumbnailSize;
    registerDropWindow(dropWindow);
    await loads.themeSettings;
    await theme.listenThemeSettings();
    cleanups.push(theme.watchSystemColorScheme(), theme.applyThemeChanges(), settings.applyFontSize());
    await loads.data;
    await sourcesStore.setupEventListeners((sourceId) => {
      if (get(view.currentSourceId) === sourceId) listing.refreshCurrentList({ preserveExpansion: true });
    });
    // Before the start-up location is chosen no source is selected, so an ending run only
    // reads the sources and extensions again.
    cleanups.push(
      await followIndexing(async (sourceId) => {
        await sourcesStore.loadSources();
        void loadExtensions();
        if (get(view.selectedSourceId) === sourceId) listing.refreshCurrentList({ preserveExpansion: true });
      }),
    );
    await settings.subscribeSettingEvents();
    cleanups.push(await listing.followFileChanges());
    if (get(settings.previewPaneVisibleSetting) && !get(paneStore).splitEnabled) tabs.panes.showPreviewPane();
    tabs.panes.setPreviewPaneWidth(get(settings.previewPaneWidthSetting));

    let selected = false;
    const type = get(settings.defaultStartupType);
    const id = get(settings.defaultStartupId);
    if (type && id !== null) {
      if (type === 'source' && get(sources).some((s) => s.id === id)) {
        navigation.selectSource(id);
        selected = true;
      } else if (type === 'scope' && get(scopes).some((s) => s.id === id)) {
        void scopeActivator.activateById(id);
        selected = true;
      } else {
        void settings.clearDefaultStartup();
      }
    }
    // Without a start-up location of the user's choice, the window opens on the last run's tabs.
    selected ||= restoreTabSession(tabs, await loads.session, {
      sourceExists: (id) => get(sources).some((s) => s.id === id),
      scopeExists: (id) => get(scopes).some((s) => s.id === id),
      selectSource: (id) => view.selectedSourceId.set(id),
      activateScope: (id) => void scopeActivator.activateById(id),
    });
    if (!selected && get(sources).length > 0) navigation.selectSource(get(sources)[0].id);
    cleanups.push(saveTabSessionOnChange(tabs));
    const rowsComing = sendStartupReadAhead();
    targets.locationChosen();

    // The sidebar's lists, the date formats, the extension list and the start-up sync are not
    // needed for the first rows; they wait until those are on screen, so that they do not
    // compete with them for the window's thread and the core.
    void (rowsComing ? listing.firstListingShown() : Promise.resolve()).then(() => {
      targets.firstRowsShown();
      whenIdle(dateFormats);
      void loadExtensions();
      void prepareDragIcons();
      invoke('startup_sync').then(
        (reply) => console.info('Startup sync complete:', reply),
        (error) => console.error('Startup sync failed:', error),
      );
      void checkWhatsNew();
      void checkForUpdatesAtStart(() => sendWindowEvent('open-update-dialog'));
      void offerCutBatchRename(() => listing.refreshCurrentList({ preserveExpansion: true }));
    });

    await follow('color-labels-changed', colorLabels.followLabelChange);
    await follow('toggle-preview-pane', togglePreview);
    await follow('kendrivel://drag-drop', (event) => void onWindowDragDrop(dropWindow, event));
    await follow('open-welcome', targets.openWelcome);
    await follow('trigger-sync', () => {
      console.info('Tray: Triggering sync for all sources');
      invoke('startup_sync').catch((error) => console.error('Local sources sync failed:', error));
      for (const source of get(cloudSources)) if (source.syncStatus === 'idle') void sourcesStore.syncSource(source.id);
    });
    await follow('cloud-files-changed', ({ account_id }) => {
      const source = get(cloudSources).find((s) => s.accountId === account_id);
      if (source) sourcesStore.syncAfterChanges(source.id);
    });
    await follow('local-files-changed', ({ source_id }) => {
      if (get(view.selectedSourceId) === source_id) listing.refreshCurrentList({ preserveExpansion: true });
    });
    for (const event of ['source-counts-changed', 'indexing-complete', 'cloud-sync-completed'] as const) {
      await follow(event, windowState.filters.scheduleScopeCountRefresh);
    }
    await follow('source-counts-changed', listing.refreshArchiveMemberCounts);
    cleanups.push(
      onWindowEvent('toggle-split-pane', toggleSplit),
      onWindowEvent('toggle-preview-pane', togglePreview),
      onWindowEvent('save-scope', targets.openSaveScope),
    );
    // Closing the window only hides it: the downloaded preview copies of remote files go then.
    const closed = () => {
      if (document.visibilityState !== 'hidden') return;
      previewState.releaseCopies();
      void releaseRemoteImages();
    };
    document.addEventListener('visibilitychange', closed);
    cleanups.push(() => document.removeEventListener('visibilitychange', closed));
    cleanups.push(
      onWindowEvent('copy', () => void edit.copy(editContext)),
      onWindowEvent('cut', () => void edit.cut(editContext)),
      onWindowEvent('paste', ({ destination }) => void edit.paste(editContext, destination)),
      onWindowEvent('delete', () => void edit.deleteSelection(editContext)),
      onWindowEvent('share', (point) => void edit.share(editContext, point)),
      onWindowEvent('new-folder', () => edit.newFolder(editContext)),
      onWindowEvent('tag-files', () => edit.tagFiles(editContext)),
    );
    const menuEdits: [EventName, edit.MenuEditAction][] = [
      ['edit-copy', 'copy'],
      ['edit-cut', 'cut'],
      ['edit-paste', 'paste'],
      ['edit-select-all', 'selectAll'],
    ];
    for (const [event, action] of menuEdits) await follow(event, () => void edit.routeMenuEdit(editContext, action));
  }

  function stop() {
    void sourcesStore.cleanupEventListeners();
    void settings.unsubscribeSettingEvents();
    registerDropWindow(null);
    void theme.stopThemeListeners();
    previewState.cancelLoad();
    previewState.releaseCopies();
    void releaseRemoteImages();
    for (const cleanup of cleanups.splice(0)) void cleanup();
  }

  return { start, stop };
}
