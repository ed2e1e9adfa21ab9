// The type filter's suggestions and the moves of its highlighted suggestion.

export function typeSuggestions(available: string[], selected: string[], text: string): string[] {
  const needle = text.toLowerCase();
  return available.filter((ext) => !selected.includes(ext) && ext.toLowerCase().includes(needle));
}

export interface SuggestionState {
  open: boolean;
  highlight: number;
}

export function highlightDown(state: SuggestionState, count: number): SuggestionState {
  if (!state.open) return { open: true, highlight: 0 };
  return { open: true, highlight: Math.min(state.highlight + 1, count - 1) };
}

export const highlightUp = (state: SuggestionState): SuggestionState => ({ ...state, highlight: Math.max(state.highlight - 1, 0) });

// What Enter adds: the highlighted suggestion, else the first one when it is what was typed.
export function enterChoice(list: string[], highlight: number, text: string): string | null {
  if (highlight >= 0 && highlight < list.length) return list[highlight];
  if (list.length > 0 && list[0].toLowerCase() === text.toLowerCase()) return list[0];
  return null;
}

export const withExtension = (selected: string[], ext: string) => (selected.includes(ext) ? selected : [...selected, ext]);
