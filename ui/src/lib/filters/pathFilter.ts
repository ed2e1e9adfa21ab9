// The path filter's checks of a typed folder and the short name of a prefix.
import type { Source } from '../stores/types';

export const isAbsolutePath = (text: string) => text.startsWith('/') || /^[A-Za-z]:[\\/]/.test(text);

// The refusal of a typed path, or null when it may be added.
export function pathEntryError(text: string, filterSources: Source[]): string | null {
  if (!isAbsolutePath(text)) return 'Please enter a valid absolute path';
  const only = filterSources.length === 1 ? filterSources[0] : null;
  if (only?.type === 'local' && !text.startsWith(only.path)) return 'Path must be within the current source';
  return null;
}

export function lastComponent(prefix: string): string {
  const parts = prefix.split(/[\\/]/);
  const last = parts[parts.length - 1];
  if (last !== '' || parts.length < 2) return last;
  return parts[parts.length - 2] || prefix;
}
