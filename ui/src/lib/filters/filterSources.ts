// The sources a filter names, whether content search can run over them, and where a content
// search started from the bar looks.
import type { LocalSource, Source } from '../stores/types';

export const CONTENT_SEARCH_UNAVAILABLE =
  'Searching inside files isn’t available on network sources — their files aren’t stored on this computer, and network protocols have no server-side content search. Filename search still works.';

export function filterSources(sourceIds: number[], effectiveSourceId: number | null, list: Source[]): Source[] {
  const ids = sourceIds.length > 0 ? sourceIds : effectiveSourceId !== null ? [effectiveSourceId] : [];
  return ids.flatMap((id) => list.filter((s) => s.id === id));
}

export function contentSearchUnavailableReason(sources: Source[]): string | null {
  return sources.length > 0 && sources.every((s) => s.type === 'network') ? CONTENT_SEARCH_UNAVAILABLE : null;
}

// The folders to search: those of the named local sources, or of every local source when the
// search names no source.
export function contentSearchPaths(sourceIds: number[], list: Source[]): string[] {
  const local = list.filter((s): s is LocalSource => s.type === 'local');
  const paths = sourceIds.flatMap((id) => local.filter((s) => s.id === id).map((s) => s.path));
  if (paths.length === 0 && sourceIds.length === 0) return local.map((s) => s.path);
  return paths;
}
