// Drives the window's dialogs in Debian's Chromium against the real executable's test bridge:
//   node tests/dialogs_page.mjs <bridge origin> <token> <folder to catalogue> [restarted]
// Command palette, shortcuts overlay, preferences (theme, font size and row density kept over a
// reload, a recorded shortcut that then works), colour labels, Manage Tags merging two tags, and
// the notice when a dialog's code fails to load.
// With "restarted" (a new executable on the same data folder, a new browser) it checks that the
// theme, font size and density chosen before are applied at start-up.
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, folder, phase] = process.argv.slice(2);
if (!origin || !token || !folder) throw new Error('usage: dialogs_page.mjs <origin> <token> <folder> [restarted]');
const app = bridge(origin, token);
const { core } = app;
const restarted = phase === 'restarted';

// What the page shows of the appearance settings: theme, root font size, and the first file row's
// height and second line (none in the compact density).
const appearance = (page) =>
  page.evaluate(() => {
    const row = document.querySelector('[data-testid=file-row]');
    return {
      theme: document.documentElement.dataset.theme,
      fontSize: document.documentElement.style.fontSize,
      rowHeight: row ? Math.round(row.getBoundingClientRect().height) : 0,
      secondLine: row ? row.querySelector('.sub') !== null : null,
    };
  });
// Large font (18 px) in the compact density: 40 px × 18 / 16, plus the 1 px border.
const CHOSEN = { theme: 'catppuccin-latte', fontSize: '18px', rowHeight: 46, secondLine: false };

async function afterRestart(context) {
  await check('after a restart on the same data folder the theme, font size and density are applied', async () => {
    const { page, errors } = await openPage(context, app);
    await page.getByTestId('sidebar-source').first().click();
    await page.locator('[data-testid=file-row]').first().waitFor();
    await until(async () => JSON.stringify(await appearance(page)) === JSON.stringify(CHOSEN), `the chosen appearance (${JSON.stringify(await appearance(page))})`);
    assert.equal(await core('get_row_density'), 'compact');
    assert.deepEqual(errors, []);
  });
}

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (restarted) {
    await afterRestart(context);
  } else {
    const added = await core('add_local_source', { path: folder, name: 'Docs' });
    const sourceId = added.source.id;
    await until(async () => (await core('list_sources')).some((s) => s.id === sourceId && s.fileCount > 0), 'the folder indexed');

    const { page, errors } = await openPage(context, app);
    await page.getByTestId('sidebar-source').first().waitFor();
    await page.getByTestId('file-view').waitFor();
    const palette = page.getByTestId('command-palette');
    const entries = async () => (await page.getByTestId('palette-entry').allTextContents()).map((t) => t.trim());

    await check('the command palette finds entries by letters in order, wraps, and runs the chosen one', async () => {
      await page.keyboard.press('Control+k');
      await palette.waitFor();
      const all = await entries();
      assert.equal(all[0], 'Docs');
      assert.ok(all.includes('Re-index Current Source'));
      assert.ok(!all.includes('Batch Rename'), 'batch rename needs a selection');
      await page.keyboard.type('rcs');
      assert.ok((await entries()).includes('Re-index Current Source'));
      await page.keyboard.press('Escape');
      await palette.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+k');
      await page.keyboard.type('zzzz');
      await page.getByText('No results found').waitFor();
      await page.keyboard.press('Enter');
      assert.ok(await palette.isVisible(), 'Enter with no entry keeps the palette open');
      await page.keyboard.press('Control+k');
      await palette.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+k');
      await page.keyboard.type('open pref');
      await page.keyboard.press('Enter');
      await page.getByTestId('preferences-dialog').waitFor();
      await palette.waitFor({ state: 'detached' });
    });

    await check('preferences and the density change the theme, font size and rows at once and after a reload', async () => {
      await page.getByTestId('preferences-tab-appearance').click();
      await page.locator('#manual-theme').selectOption('catppuccin-latte');
      await until(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'catppuccin-latte', 'the light theme');
      await page.getByTestId('font-size-option-large').click();
      await until(async () => (await page.evaluate(() => document.documentElement.style.fontSize)) === '18px', 'the large font');
      await page.screenshot({ path: `${folder}/../preferences.png` });
      await page.getByTestId('preferences-close').click();
      await page.getByTestId('preferences-dialog').waitFor({ state: 'detached' });
      await page.getByTestId('sidebar-source').first().click();
      await page.locator('[data-testid=file-row]').first().waitFor();
      await page.getByTestId('density-trigger').click();
      await page.getByTestId('density-panel').locator('[data-density=compact]').click();
      await until(async () => JSON.stringify(await appearance(page)) === JSON.stringify(CHOSEN), 'the compact rows at once');
      await page.reload();
      await page.getByTestId('sidebar-source').first().click();
      await page.locator('[data-testid=file-row]').first().waitFor();
      await until(async () => JSON.stringify(await appearance(page)) === JSON.stringify(CHOSEN), 'the chosen appearance after a reload');
      const stored = await core('get_theme_settings');
      assert.equal(stored.manualTheme, 'catppuccin-latte');
      assert.equal(await core('get_font_size'), 'large');
      assert.equal(await core('get_row_density'), 'compact');
    });

    await check('the shortcut editor refuses a key in use and records a new one that then works', async () => {
      await page.keyboard.press('Control+,');
      await page.getByTestId('preferences-dialog').waitFor();
      await page.getByTestId('preferences-tab-keyboard').click();
      const row = page.locator('[data-testid=keybinding-row][data-action=openShortcutsOverlay]');
      await row.locator('button.binding').click();
      await row.getByText('Press a key...').waitFor();
      await page.keyboard.press('Control+k');
      await page.getByTestId('keybinding-conflict').filter({ hasText: 'Already used by "Command Palette"' }).waitFor();
      await page.keyboard.press('Control+Shift+Y');
      await row.locator('button.binding').filter({ hasText: 'Shift + Ctrl + Y' }).waitFor();
      await until(async () => (await core('get_keybindings')).openShortcutsOverlay?.key?.toLowerCase() === 'y', 'the stored binding');
      await page.getByTestId('preferences-close').click();
      await page.getByTestId('preferences-dialog').waitFor({ state: 'detached' });
      await page.keyboard.press('Control+Shift+Y');
      await page.getByTestId('shortcuts-overlay').waitFor();
    });

    await check('the shortcuts overlay searches labels and keys', async () => {
      const overlay = page.getByTestId('shortcuts-overlay');
      await page.keyboard.type('ctrl t');
      assert.ok((await overlay.getByTestId('shortcut-row').allTextContents()).some((t) => t.startsWith('New Tab')));
      await page.getByLabel('Clear search').click();
      await page.keyboard.type('qqqqq');
      await overlay.getByText('No shortcuts match "qqqqq"').waitFor();
      await page.keyboard.press('Escape');
      await overlay.waitFor({ state: 'detached' });
    });

    await check('the colour labels manager creates a label and refuses an empty name', async () => {
      await page.keyboard.press('Control+,');
      await page.getByTestId('preferences-tab-labels').click();
      const manager = page.getByTestId('color-labels-manager');
      await manager.getByTestId('color-label-row').first().waitFor();
      const before = await manager.getByTestId('color-label-row').count();
      await manager.getByText('Add label').click();
      await manager.getByPlaceholder('Label name').press('Enter');
      await page.getByText('Label name is required').waitFor();
      await manager.getByPlaceholder('Label name').fill('Review');
      await manager.getByRole('button', { name: 'Create' }).click();
      await until(async () => (await manager.getByTestId('color-label-row').count()) === before + 1, 'the new label');
      assert.ok((await core('get_color_labels')).some((l) => l.name === 'Review'));
      await page.getByTestId('preferences-close').click();
    });

    await check('Manage Tags renames one tag onto another and merges them', async () => {
      const files = await core('get_files', { sourceId, limit: 10, offset: 0 });
      const ids = (files.files ?? files).map((f) => f.id);
      const photos = await core('create_tag', { name: 'Photos' });
      const images = await core('create_tag', { name: 'Images' });
      await core('apply_tags', { fileIds: [ids[0]], tagIds: [photos.id] });
      await core('apply_tags', { fileIds: [ids[1], ids[2]], tagIds: [images.id] });
      await page.keyboard.press('Control+k');
      await page.keyboard.type('manage tags');
      await page.keyboard.press('Enter');
      const dialog = page.getByTestId('manage-tags-dialog');
      await dialog.getByTestId('tag-row').filter({ hasText: '1 file' }).waitFor();
      await dialog.getByPlaceholder('Search tags...').fill('PHO');
      assert.equal(await dialog.getByTestId('tag-row').count(), 1);
      await dialog.getByPlaceholder('Search tags...').fill('');
      await dialog.getByRole('button', { name: 'Photos' }).click();
      await dialog.getByLabel('Tag name').fill('images ');
      await dialog.getByLabel('Tag name').press('Enter');
      await dialog.getByTestId('merge-notice').filter({ hasText: 'Merged into "images"' }).waitFor();
      await dialog.getByTestId('tag-row').filter({ hasText: '3 files' }).waitFor();
      assert.equal(await dialog.getByTestId('tag-row').count(), 1);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    await check('a dialog whose code cannot be loaded shows a notice and the page keeps working', async () => {
      const other = await context.newPage();
      await other.route('**/CommandPalette-*.js', (route) => route.abort());
      await other.goto(app.url);
      await other.locator('[data-testid=file-row]').first().waitFor();
      await other.keyboard.press('Control+k');
      await other.getByTestId('toast-message').filter({ hasText: 'Could not open the command palette' }).waitFor();
      assert.equal(await other.getByTestId('command-palette').count(), 0);
      await other.keyboard.press('Control+Shift+Y');
      await other.getByTestId('shortcuts-overlay').waitFor();
      await other.close();
    });

    assert.deepEqual(errors, []);
  }
});
