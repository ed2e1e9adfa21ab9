import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../src/lib/bridge', () => import('./fakeCore'));
import { get } from 'svelte/store';
import { answer, emit, listenerCount, resetCore } from './fakeCore';
import { THEMES, themeStyleSheet } from '../../src/lib/themes';
import { effectiveTheme, loadThemeSettings, setLinuxForTests, systemPrefersDark, themeMode, watchSystemColorScheme } from '../../src/lib/stores/theme';
import { formatRelativeTime, formatSize } from '../../src/lib/format';
import { compactionNotice, elapsedText, migrationCountText, removalNotice } from '../../src/lib/rootLayout';

afterEach(() => {
  setLinuxForTests(null);
  resetCore();
});

describe('themes', () => {
  it('lists 24 themes in name order', () => {
    const names = THEMES.map((t) => t.name);
    expect(names).toHaveLength(24);
    expect(names.slice(0, 4)).toEqual(['Catppuccin Frappé', 'Catppuccin Latte', 'Catppuccin Macchiato', 'Catppuccin Mocha']);
    expect(names.slice(-3)).toEqual(['Tokyo Night', 'Tokyo Night Day', 'Tokyo Night Storm']);
    expect(names.indexOf('Hackerman')).toBeLessThan(names.indexOf('HardHacker'));
  });

  it('writes every token per theme and the exceptions to the derived ones', () => {
    const css = themeStyleSheet();
    expect(css.match(/:root\[data-theme=/g)).toHaveLength(24);
    expect(css).toContain(':root[data-theme="nord-dark"]{--color-background:#2e3440;');
    expect(css).toMatch(/data-theme="nord-dark"\][^}]*--color-destructive-foreground:#eceff4;/);
    expect(css).toMatch(/^:root\{--color-background:#1e1e2e;[^}]*--label-red:#d32222;/);
  });

  it('falls back to the first theme for an unknown id', async () => {
    answer('get_theme_settings', { mode: 'manual', lightTheme: '', darkTheme: 'x', manualTheme: 'no-such-theme' });
    await loadThemeSettings();
    expect(get(themeMode)).toBe('manual');
    expect(get(effectiveTheme).id).toBe('catppuccin-frappe');
  });

  it("follows the desktop's appearance on Linux as the core reads it and tells its changes", async () => {
    setLinuxForTests(true);
    answer('get_theme_settings', { mode: 'follow-os', lightTheme: 'gruvbox-light', darkTheme: 'nord-dark', manualTheme: '' });
    answer('get_system_color_scheme', { prefersDark: true });
    await loadThemeSettings();
    expect(get(themeMode)).toBe('follow-os');
    const stop = watchSystemColorScheme();
    await vi.waitFor(() => expect(get(effectiveTheme).id).toBe('nord-dark'));
    emit('system-color-scheme-changed', { prefersDark: false });
    expect(get(effectiveTheme).id).toBe('gruvbox-light');
    stop();
    await vi.waitFor(() => expect(listenerCount('system-color-scheme-changed')).toBe(0));
  });

  it('follows the system appearance elsewhere', async () => {
    setLinuxForTests(false);
    answer('get_theme_settings', { mode: 'follow-os', lightTheme: 'gruvbox-light', darkTheme: 'nord-dark', manualTheme: '' });
    await loadThemeSettings();
    systemPrefersDark.set(false);
    expect(get(effectiveTheme).id).toBe('gruvbox-light');
    systemPrefersDark.set(true);
    expect(get(effectiveTheme).id).toBe('nord-dark');
  });
});

describe('texts', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536000, '1.5 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it('tells elapsed time roughly', () => {
    const now = new Date(2026, 5, 15, 12, 0, 0);
    const at = (seconds: number) => now.getTime() / 1000 - seconds;
    expect(formatRelativeTime(at(59), now)).toBe('Just now');
    expect(formatRelativeTime(at(119), now)).toBe('1 minute ago');
    expect(formatRelativeTime(at(7200), now)).toBe('2 hours ago');
    expect(formatRelativeTime(at(3 * 86400), now)).toBe('3 days ago');
    expect(formatRelativeTime(at(15 * 86400), now)).toBe('2 weeks ago');
  });

  it('writes the database banner and reclaim notices', () => {
    expect(migrationCountText({ phase: 'p', elapsedMs: 0, estimatedRows: 2000, processedRows: 500 })).toBe('(500 of ~2,000 files, 25%)');
    expect(migrationCountText({ phase: 'p', elapsedMs: 0, estimatedRows: 0, processedRows: null })).toBeNull();
    expect(elapsedText(3725000)).toBe('1h 2m');
    expect(elapsedText(65000)).toBe('1m 5s');
    expect(removalNotice({ skipReason: null, neededBytes: null, availableBytes: null })).toBeNull();
    expect(compactionNotice({ skipReason: 'insufficient_disk', neededBytes: null, availableBytes: 2048 })?.message).toBe(
      "Couldn't compact the database — needs ~more free (have 2.0 KB). Free up disk space and try again.",
    );
  });
});
