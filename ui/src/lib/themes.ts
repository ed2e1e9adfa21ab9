// The theme table: every theme sets the fifteen colour tokens on the root element, selected by
// its `data-theme` attribute.

export interface ThemeColors {
  background: string;
  foreground: string;
  muted: string;
  mutedForeground: string;
  border: string;
  primary: string;
  accent: string;
  destructive: string;
  success: string;
  warning: string;
  destructiveForeground?: string;
  successForeground?: string;
  warningForeground?: string;
}

export interface Theme {
  id: string;
  name: string;
  isDark: boolean;
  colors: ThemeColors;
}

type Row = [string, string, 'dark' | 'light', ...string[]];

// id, name, kind, background, foreground, muted, muted-foreground, border, primary, accent,
// destructive, success, warning
const ROWS: Row[] = [
  ['catppuccin-frappe', 'Catppuccin Frappé', 'dark', '#303446', '#c6d0f5', '#414559', '#a5adce', '#626880', '#8caaee', '#51576d', '#e78284', '#a6d189', '#e5c890'],
  ['catppuccin-latte', 'Catppuccin Latte', 'light', '#eff1f5', '#4c4f69', '#ccd0da', '#6c6f85', '#acb0be', '#1e66f5', '#bcc0cc', '#d20f39', '#40a02b', '#df8e1d'],
  ['catppuccin-macchiato', 'Catppuccin Macchiato', 'dark', '#24273a', '#cad3f5', '#363a4f', '#a5adcb', '#5b6078', '#8aadf4', '#494d64', '#ed8796', '#a6da95', '#eed49f'],
  ['catppuccin-mocha', 'Catppuccin Mocha', 'dark', '#1e1e2e', '#cdd6f4', '#313244', '#a6adc8', '#585b70', '#89b4fa', '#45475a', '#f38ba8', '#a6e3a1', '#f9e2af'],
  ['ethereal', 'Ethereal', 'dark', '#060b1e', '#ffcead', '#0f1629', '#6d7db6', '#1a2545', '#7d82d9', '#121c35', '#ed5b5a', '#92a593', '#e9bb4f'],
  ['everforest-dark', 'Everforest Dark', 'dark', '#2d353b', '#d3c6aa', '#343f44', '#9da9a0', '#4f585e', '#7fbbb3', '#3d484d', '#e67e80', '#a7c080', '#dbbc7f'],
  ['everforest-light', 'Everforest Light', 'light', '#fdf6e3', '#5c6a72', '#f4f0d9', '#829181', '#e0dcc7', '#3a94c5', '#efe9dd', '#f85552', '#8da101', '#dfa000'],
  ['flexoki-dark', 'Flexoki Dark', 'dark', '#100f0f', '#cecdc3', '#1c1b1a', '#878580', '#343331', '#4385be', '#282726', '#d14d41', '#879a39', '#d0a215'],
  ['flexoki-light', 'Flexoki Light', 'light', '#fffcf0', '#100f0f', '#e6e4d9', '#6f6e69', '#cecdc3', '#205ea6', '#f2f0e5', '#af3029', '#66800b', '#ad8301'],
  ['gruvbox-dark', 'Gruvbox Dark', 'dark', '#282828', '#ebdbb2', '#3c3836', '#a89984', '#504945', '#83a598', '#3c3836', '#fb4934', '#b8bb26', '#fabd2f'],
  ['gruvbox-light', 'Gruvbox Light', 'light', '#fbf1c7', '#282828', '#ebdbb2', '#665c54', '#d5c4a1', '#458588', '#ebdbb2', '#cc241d', '#98971a', '#d79921'],
  ['hackerman', 'Hackerman', 'dark', '#0b0c16', '#ddf7ff', '#151729', '#6a6e95', '#2a2d4a', '#82fb9c', '#1a1d32', '#ff5f87', '#50f872', '#f7d87c'],
  ['hardhacker', 'HardHacker', 'dark', '#282433', '#eee9fc', '#3f3951', '#938aad', '#4f495c', '#b1baf4', '#352f44', '#e965a5', '#b1f2a7', '#ebca89'],
  ['kanagawa-dragon', 'Kanagawa Dragon', 'dark', '#181616', '#c5c9c5', '#1d1c19', '#a6a69c', '#393836', '#8ba4b0', '#282727', '#c4746e', '#8a9a7b', '#c4b28a'],
  ['kanagawa-lotus', 'Kanagawa Lotus', 'light', '#f2ecbc', '#545464', '#e5ddb0', '#8a8980', '#c7d7e0', '#4d699b', '#e7dba0', '#c84053', '#6f894e', '#77713f'],
  ['kanagawa-wave', 'Kanagawa Wave', 'dark', '#1f1f28', '#dcd7ba', '#2a2a37', '#727169', '#54546d', '#7e9cd8', '#363646', '#ff5d62', '#98bb6c', '#e6c384'],
  ['matte-black', 'Matte Black', 'dark', '#121212', '#ffffff', '#1e1e1e', '#bebebe', '#2c2c2c', '#ffc107', '#252525', '#cf6679', '#81c784', '#ffd54f'],
  ['nord-dark', 'Nord Dark', 'dark', '#2e3440', '#d8dee9', '#3b4252', '#d8dee9', '#4c566a', '#88c0d0', '#434c5e', '#bf616a', '#a3be8c', '#ebcb8b'],
  ['nord-light', 'Nord Light', 'light', '#eceff4', '#2e3440', '#e5e9f0', '#4c566a', '#d8dee9', '#5e81ac', '#e5e9f0', '#bf616a', '#a3be8c', '#ebcb8b'],
  ['osaka-jade', 'Osaka Jade', 'dark', '#111c18', '#c1c497', '#1a2a24', '#7d8e7e', '#2a3d35', '#2dd5b7', '#1d2e27', '#e67e80', '#a7c080', '#dbbc7f'],
  ['ristretto', 'Ristretto', 'dark', '#2c2525', '#fff1f3', '#403636', '#a7a1a1', '#524646', '#85dacc', '#372f2f', '#dc8a78', '#abd9a1', '#e5c890'],
  ['tokyo-night', 'Tokyo Night', 'dark', '#1a1b26', '#a9b1d6', '#16161e', '#565f89', '#414868', '#7aa2f7', '#292e42', '#f7768e', '#9ece6a', '#e0af68'],
  ['tokyo-night-day', 'Tokyo Night Day', 'light', '#e6e7ed', '#343b58', '#d5d6db', '#6c6e75', '#9699a3', '#2959aa', '#c4c5ca', '#f52a65', '#587539', '#8f5e15'],
  ['tokyo-night-storm', 'Tokyo Night Storm', 'dark', '#24283b', '#a9b1d6', '#1a1b26', '#565f89', '#414868', '#7aa2f7', '#343b58', '#f7768e', '#9ece6a', '#e0af68'],
];

// Foregrounds that differ from the background in a few themes.
const FOREGROUND_EXCEPTIONS: Record<string, Partial<ThemeColors>> = {
  'nord-dark': { destructiveForeground: '#eceff4' },
  'nord-light': { successForeground: '#2e3440', warningForeground: '#2e3440' },
  'tokyo-night-storm': {
    destructiveForeground: '#1a1b26',
    successForeground: '#1a1b26',
    warningForeground: '#1a1b26',
  },
  'everforest-light': { warningForeground: '#5c6a72' },
  'gruvbox-light': { warningForeground: '#282828' },
  'kanagawa-lotus': { warningForeground: '#545464' },
};

function toTheme(row: Row): Theme {
  const [id, name, kind, background, foreground, muted, mutedForeground, border, primary, accent, destructive, success, warning] = row;
  return {
    id,
    name,
    isDark: kind === 'dark',
    colors: {
      background, foreground, muted, mutedForeground, border, primary, accent, destructive, success, warning,
      ...FOREGROUND_EXCEPTIONS[id],
    },
  };
}

export const THEMES: readonly Theme[] = ROWS.map(toTheme).sort((a, b) => a.name.localeCompare(b.name));
export const LIGHT_THEMES = THEMES.filter((theme) => !theme.isDark);
export const DARK_THEMES = THEMES.filter((theme) => theme.isDark);

export const DEFAULT_THEME_ID = 'catppuccin-mocha';
export const DEFAULT_LIGHT_THEME_ID = 'catppuccin-latte';

// Themes drawn with a light colour scheme; every other id is dark.
export const LIGHT_THEME_IDS: readonly string[] = LIGHT_THEMES.map((theme) => theme.id);

export function findTheme(id: string): Theme | undefined {
  return THEMES.find((theme) => theme.id === id);
}

export const LABEL_COLORS: Record<string, string> = {
  red: '#d32222',
  orange: '#d96512',
  amber: '#c68310',
  yellow: '#c69910',
  green: '#298e43',
  teal: '#1e8f86',
  blue: '#1f6bd6',
  indigo: '#4d41c8',
  purple: '#8637be',
  pink: '#d62980',
  gray: '#6a707c',
};

function tokenBlock(colors: ThemeColors): string {
  const bg = colors.background;
  const tokens: [string, string][] = [
    ['background', bg],
    ['foreground', colors.foreground],
    ['muted', colors.muted],
    ['muted-foreground', colors.mutedForeground],
    ['border', colors.border],
    ['primary', colors.primary],
    ['primary-foreground', bg],
    ['accent', colors.accent],
    ['accent-foreground', colors.foreground],
    ['destructive', colors.destructive],
    ['destructive-foreground', colors.destructiveForeground ?? bg],
    ['success', colors.success],
    ['success-foreground', colors.successForeground ?? bg],
    ['warning', colors.warning],
    ['warning-foreground', colors.warningForeground ?? bg],
  ];
  return tokens.map(([name, value]) => `--color-${name}:${value};`).join('');
}

// The style sheet of every theme: the root carries the default theme's values, and one rule per
// theme, selected by `data-theme`, sets its own; the label colours hold in every theme.
export function themeStyleSheet(): string {
  const fallback = findTheme(DEFAULT_THEME_ID)!;
  const labels = Object.entries(LABEL_COLORS)
    .map(([key, value]) => `--label-${key}:${value};`)
    .join('');
  const rules = THEMES.map((theme) => `:root[data-theme="${theme.id}"]{${tokenBlock(theme.colors)}}`);
  return [`:root{${tokenBlock(fallback.colors)}${labels}}`, ...rules].join('\n');
}

// Puts a theme in force on the page.
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-theme', theme.id);
  root.style.colorScheme = theme.isDark ? 'dark' : 'light';
}
