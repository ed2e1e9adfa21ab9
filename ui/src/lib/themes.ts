// Theme ids the start page must know before the interface starts.

export const DEFAULT_THEME_ID = 'catppuccin-mocha';

// Themes drawn with a light colour scheme; every other id is dark.
export const LIGHT_THEME_IDS: readonly string[] = [
  'catppuccin-latte',
  'nord-light',
  'tokyo-night-day',
  'flexoki-light',
  'everforest-light',
  'gruvbox-light',
  'kanagawa-lotus',
];
