// The searchable list of every keyboard action with its current keys, plus the palette commands
// that have no key action; and the overlay's search over it.
import { derived } from 'svelte/store';
import { fuzzyScore } from '../fuzzy';
import { ACTIONS, effectiveKeybindings, formatKeybindingCompact, type Binding, type Category, type Modifier } from '../stores/keybindings';
import { PALETTE_COMMANDS } from './commands';

export interface CatalogRow {
  id: string;
  label: string;
  category: Category;
  binding: Binding | null;
  keyText: string;
  searchTokens: string[];
  source: 'action' | 'palette';
}

const MODIFIER_ALIASES: [Modifier, string[]][] = [
  ['cmdOrCtrl', ['ctrl', 'control', '⌃']],
  ['meta', ['win', 'meta']],
  ['ctrl', ['ctrl', 'control', '⌃']],
  ['alt', ['alt', '⌥']],
  ['shift', ['shift', '⇧']],
];

const KEY_ALIASES: Record<string, string[]> = {
  ArrowUp: ['up', '↑', 'arrow up'],
  ArrowDown: ['down', '↓', 'arrow down'],
  ArrowLeft: ['left', '←', 'arrow left'],
  ArrowRight: ['right', '→', 'arrow right'],
  ' ': ['space', 'spacebar'],
  Enter: ['enter', 'return', '↵'],
  Escape: ['esc'],
  Backspace: ['delete', 'del'],
  Delete: ['del'],
};

function modifierSequences(lists: string[][]): string[][] {
  return lists.reduce<string[][]>((sequences, aliases) => sequences.flatMap((seq) => aliases.map((alias) => [...seq, alias])), [[]]);
}

export function bindingSearchTokens(binding: Binding): string[] {
  const tokens = new Set<string>([formatKeybindingCompact(binding).toLowerCase()]);
  const mods = binding.modifiers ?? [];
  const lists = MODIFIER_ALIASES.filter(([mod]) => mods.includes(mod)).map(([, aliases]) => aliases);
  const keyAliases = [binding.key.toLowerCase(), ...(KEY_ALIASES[binding.key] ?? [])];
  const sequences = modifierSequences(lists).flatMap((seq) => (seq.length >= 2 ? [seq, [...seq].reverse()] : [seq]));
  if (lists.length > 0) {
    for (const seq of sequences) {
      for (const key of keyAliases) {
        const parts = [...seq, key];
        tokens.add(parts.join('+'));
        tokens.add(parts.join(' '));
        tokens.add(parts.join(''));
      }
    }
  }
  for (const key of keyAliases) tokens.add(key);
  return [...tokens];
}

export function buildShortcutCatalog(bindings: Binding[]): CatalogRow[] {
  const actions: CatalogRow[] = ACTIONS.map((action) => {
    const binding = bindings.find((b) => b.action === action.id) ?? null;
    return {
      id: action.id,
      label: action.label,
      category: action.category,
      binding,
      keyText: binding ? formatKeybindingCompact(binding) : '',
      searchTokens: [action.label, ...(binding ? bindingSearchTokens(binding) : [])],
      source: 'action',
    };
  });
  const commands: CatalogRow[] = PALETTE_COMMANDS.filter((command) => !command.action).map((command) => ({
    id: command.id,
    label: command.label,
    category: command.shortcutCategory,
    binding: null,
    keyText: '',
    searchTokens: [command.label],
    source: 'palette',
  }));
  return [...actions, ...commands];
}

export const shortcutCatalog = derived(effectiveKeybindings, buildShortcutCatalog);

export function searchCatalog(rows: CatalogRow[], query: string): CatalogRow[] {
  const q = query.trim();
  const scored: { row: CatalogRow; score: number }[] = [];
  for (const row of rows) {
    let best: number | null = null;
    row.searchTokens.forEach((token, i) => {
      const score = fuzzyScore(q, token);
      if (score === null) return;
      const total = score + (i === 0 ? 10 : 0);
      if (best === null || total > best) best = total;
    });
    if (best !== null) scored.push({ row, score: best });
  }
  return scored.sort((a, b) => b.score - a.score || a.row.label.localeCompare(b.row.label)).map((s) => s.row);
}
