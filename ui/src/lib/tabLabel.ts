// What a tab says about its location.
import type { Scope, Source, Tab } from './stores/types';

const lastSegment = (path: string) => {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
};

export function tabLabel(tab: Tab, sources: Source[], scopes: Scope[]): string {
  const location = tab.state.location;
  if (location.type === 'source') {
    const source = sources.find((s) => s.id === location.sourceId);
    if (!source) return 'Tab';
    const folder = location.folderPath ? lastSegment(location.folderPath) : '';
    return folder ? `${source.name} / ${folder}` : source.name;
  }
  if (location.type === 'scope') return scopes.find((s) => s.id === location.scopeId)?.name ?? 'Tab';
  return 'Tab';
}

export function tabTooltip(tab: Tab, scopes: Scope[]): string | undefined {
  const location = tab.state.location;
  if (location.type === 'source') return location.folderPath || undefined;
  if (location.type === 'scope') return scopes.find((s) => s.id === location.scopeId)?.name;
  return undefined;
}
