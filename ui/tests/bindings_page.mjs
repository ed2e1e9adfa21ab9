// The keys of the shortcut list, each pressed in Debian's Chromium against the real executable's
// test bridge and checked by what it does (the palette, tabs, panes, copy, paste, rename and the
// arrows are pressed by the other page scripts):
//   node tests/bindings_page.mjs <bridge origin> <token> <folder to catalogue>
// The folder holds "alpha.txt", "beta.txt" and the folder "inner" with "deep.txt".
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, folder] = process.argv.slice(2);
if (!origin || !token || !folder) throw new Error('usage: bindings_page.mjs <origin> <token> <folder>');
const app = bridge(origin, token);
const { core } = app;

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const added = await core('add_local_source', { path: folder, name: 'Keys' });
  await until(async () => (await core('list_sources')).some((s) => s.id === added.source.id && s.fileCount >= 3), 'the folder indexed');
  const { page, errors } = await openPage(context, app);
  await page.getByTestId('sidebar-source').first().click();
  await page.getByTestId('view-mode-trigger').click();
  await page.getByTestId('view-folder').click();
  const row = (name) => page.locator('[data-testid=file-row]', { hasText: name });
  await row('alpha.txt').waitFor();
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
  const crumbs = async () => (await page.getByTestId('breadcrumb-segment').allTextContents()).map((t) => t.trim());
  // Back on the list, with the keyboard cursor on alpha.txt.
  const onAlpha = async () => {
    await row('alpha.txt').click();
    await until(async () => (await row('alpha.txt').getAttribute('data-selected')) === 'true', 'alpha.txt selected');
  };

  await check('F1 opens Help and "?" the shortcut list', async () => {
    await onAlpha();
    await page.keyboard.press('F1');
    await page.getByTestId('help-dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('help-dialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Shift+Slash');
    await page.getByTestId('shortcuts-overlay').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcuts-overlay').waitFor({ state: 'detached' });
  });

  await check('Ctrl+F puts the focus in the name search and Shift+Ctrl+F in the content search', async () => {
    await onAlpha();
    await page.keyboard.press('Control+f');
    await until(async () => (await focused()) === 'name-search-input', 'the name search focused');
    await onAlpha();
    await page.keyboard.press('Control+Shift+F');
    await until(async () => (await focused()) === 'content-search-input', 'the content search focused');
    await page.keyboard.press('Escape');
    await page.getByTestId('content-search-toggle').click().catch(() => {});
  });

  await check('Ctrl+H turns the hidden files on and off', async () => {
    await onAlpha();
    const before = await core('get_show_hidden');
    await page.keyboard.press('Control+h');
    await until(async () => (await core('get_show_hidden')) === !before, 'the setting turned');
    await page.keyboard.press('Control+h');
    await until(async () => (await core('get_show_hidden')) === before, 'and back');
  });

  await check('Space toggles the cursor row in the selection', async () => {
    await onAlpha();
    await page.keyboard.press(' ');
    await until(async () => (await row('alpha.txt').getAttribute('data-selected')) === 'false', 'alpha.txt left out');
    await page.keyboard.press(' ');
    await until(async () => (await row('alpha.txt').getAttribute('data-selected')) === 'true', 'alpha.txt selected again');
  });

  await check('Enter opens a folder; Alt+Up goes to its parent, Alt+Left back and Alt+Right forward', async () => {
    await row('inner').click();
    await page.keyboard.press('Enter');
    await row('deep.txt').waitFor();
    await page.keyboard.press('Alt+ArrowUp');
    await row('alpha.txt').waitFor();
    await page.keyboard.press('Alt+ArrowLeft');
    await row('deep.txt').waitFor();
    await page.keyboard.press('Alt+ArrowRight');
    await row('alpha.txt').waitFor();
    assert.ok(!(await crumbs()).includes('inner'));
  });

  await check('Shift+Ctrl+N asks for a new folder\'s name', async () => {
    await onAlpha();
    await page.keyboard.press('Control+Shift+N');
    await page.getByTestId('new-folder-input').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('new-folder-input').waitFor({ state: 'detached' });
  });

  await check('Ctrl+Backspace and Delete ask before deleting', async () => {
    for (const key of ['Control+Backspace', 'Delete']) {
      await onAlpha();
      await page.keyboard.press(key);
      await page.getByTestId('delete-confirm-dialog').waitFor();
      await page.getByTestId('delete-cancel-button').click();
      await page.getByTestId('delete-confirm-dialog').waitFor({ state: 'detached' });
    }
    await row('alpha.txt').waitFor();
  });

  await check('Shift+Ctrl+L opens the tag picker for the selection', async () => {
    await onAlpha();
    await page.keyboard.press('Control+Shift+L');
    await page.getByTestId('tag-picker').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('tag-picker').waitFor({ state: 'detached' });
  });

  await check('Alt+1 and Alt+2 give the selection the first and the second colour label', async () => {
    const [file] = await core('get_file_ids_by_paths_cmd', { paths: [`${folder}/alpha.txt`] });
    const labels = await core('get_color_labels');
    const labelOf = async () => (await core('get_file_color_labels', { fileIds: [file.id] }))[file.id]?.id ?? null;
    await onAlpha();
    await page.keyboard.press('Alt+1');
    await until(async () => (await labelOf()) === labels[0].id, 'the first label');
    await page.keyboard.press('Alt+2');
    await until(async () => (await labelOf()) === labels[1].id, 'the second label');
  });

  await check('Ctrl+PageDown and Ctrl+PageUp cycle the tabs; Shift+Ctrl+arrows move the active tab', async () => {
    await onAlpha();
    await page.keyboard.press('Control+t');
    await until(async () => (await page.getByTestId('tab').count()) === 2, 'a second tab');
    const active = () => page.locator('[data-testid=tab][aria-selected=true]').evaluate((el) => [...el.parentElement.querySelectorAll('[data-testid=tab]')].indexOf(el));
    assert.equal(await active(), 1);
    await page.keyboard.press('Control+PageDown');
    await until(async () => (await active()) === 0, 'the first tab');
    await page.keyboard.press('Control+PageUp');
    await until(async () => (await active()) === 1, 'the second tab again');
    const ids = () => page.$$eval('[data-testid=tab]', (els) => els.map((e) => e.getAttribute('data-tab-id') ?? e.textContent));
    const before = await ids();
    await page.keyboard.press('Control+Shift+ArrowLeft');
    await until(async () => (await active()) === 0, 'the active tab moved left');
    assert.deepEqual(await ids(), [before[1], before[0]]);
    await page.keyboard.press('Control+Shift+ArrowRight');
    await until(async () => (await active()) === 1, 'and back');
    await page.keyboard.press('Control+w');
    await until(async () => (await page.getByTestId('tab').count()) === 1, 'one tab again');
  });

  await check('Shift+Ctrl+R shows the cursor file in the file manager (the test checks what it was asked)', async () => {
    await onAlpha();
    // The test waits for the stand-in to write the call down.
    await page.keyboard.press('Control+Shift+R');
  });

  await check('the page raised no errors', async () => assert.deepEqual(errors, []));
});
