// The window's navigation and scope activation over its stores, made once where the page starts.
// Each reaches for the other: activating a scope resets the breadcrumb, and going back to a
// scope activates it again.
import { get } from 'svelte/store';
import { labelExists } from './colorLabels';
import { deactivate as endContentSearch } from './contentSearch';
import { activeScopeId, applyFilters, clearActiveScope, clearAllFilters, ScopeActivator } from './filters';
import { Navigation } from './navigation.svelte';
import { rootPathOf, selectedSourceId } from './sources';

export function createWindowState(): { navigation: Navigation; scopeActivator: ScopeActivator } {
  const navigation: Navigation = new Navigation({
    sources: {
      selectedId: () => get(selectedSourceId),
      rootPathOf,
      select: (id) => selectedSourceId.set(id),
    },
    scopes: {
      activeId: () => get(activeScopeId),
      activateById: (id) => scopeActivator.activateById(id),
      clearActive: clearActiveScope,
      applyFilters,
      clearFilters: clearAllFilters,
    },
    endContentSearch,
  });
  const scopeActivator = new ScopeActivator({ navigation, rootPathOf, labelExists, endContentSearch });
  return { navigation, scopeActivator };
}
