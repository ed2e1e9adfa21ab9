// Drives the sidebar, header and file list in Debian's Chromium against the real executable's
// test bridge, with a fresh data folder and real folders under the work folder:
//   node tests/workspace_page.mjs <bridge origin> <token> <work folder>
// Every step checks what the page shows and what the catalogue answers behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, settledBox, until } from './harness.mjs';

const [origin, token, work] = process.argv.slice(2);
if (!origin || !token || !work) throw new Error('usage: workspace_page.mjs <origin> <token> <work>');
const app = bridge(origin, token);
const { core, post } = app;

async function chooseFolder(folder) {
  const response = await post('/choose-folder', { path: folder });
  assert.equal(response.status, 200);
}

const write = (file, text = 'x') => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const rows = page.getByTestId('file-row');
  const rowNames = () => page.$$eval('[data-testid=file-row] [data-testid=file-name]', (els) => els.map((e) => e.textContent));
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text });

  const home = path.join(work, 'Home');
  for (const name of ['alpha.txt', 'beta.pdf', 'Photos/beach.jpg', 'Photos/Trips/rome.jpg', 'Photos/Trips/paris.png']) write(path.join(home, name));

  await check('an empty catalogue shows its empty sidebar', async () => {
    await page.getByTestId('no-sources').filter({ hasText: 'No sources added yet.' }).waitFor();
    await page.getByTestId('no-scopes').filter({ hasText: 'Save filters to create a scope' }).waitFor();
  });

  let source;
  await check('a folder chosen from the add menu is named, added, shown while it is indexed and listed with its subfolder', async () => {
    await page.getByTestId('add-source').click();
    await page.getByTestId('add-source-menu').waitFor();
    await chooseFolder(home);
    await page.getByTestId('add-folder').click();
    const name = page.getByTestId('source-name');
    await name.waitFor();
    assert.equal(await name.inputValue(), 'Home');
    // The note on skip patterns is read whole, however narrow the dialog.
    const note = page.getByTestId('name-source-dialog').getByText('Folder names or glob patterns that should be excluded from indexing.');
    assert.ok(await note.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the note is not cut');
    await name.fill('My Home');
    await page.getByTestId('pattern-entry').fill('*.tmp');
    await page.getByTestId('pattern-entry').press('Enter');
    await page.getByTestId('pattern-entry').fill('*.tmp');
    await page.getByTestId('pattern-entry').press('Enter');
    assert.equal(await page.locator('[data-testid=pattern-list] li').count(), 1);
    await page.getByTestId('add-source-confirm').click();
    const row = page.locator('[data-testid=sidebar-source]', { hasText: 'My Home' });
    await row.waitFor();
    // The new source is the one shown: its files come in as they are indexed.
    await until(async () => /\bselected\b/.test(await row.getAttribute('class')), 'the new source selected');
    await page.getByTestId('file-view').waitFor();
    assert.equal(await page.getByTestId('select-source').count(), 0);
    await until(async () => (await rowNames()).includes('alpha.txt'), 'the new source listed');
    await until(async () => (await row.getByTestId('source-count').textContent()) === '5 files', 'the count after indexing', 30000);
    source = (await core('list_sources')).find((s) => s.name === 'My Home');
    assert.equal(source.path, home);
    assert.deepEqual(source.ignorePatterns, ['*.tmp']);
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    const photos = page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' });
    await photos.waitFor();
    assert.ok(await photos.isVisible());
    assert.deepEqual(new Set(await rowNames()), new Set(['alpha.txt', 'beta.pdf', 'Photos']));
  });

  await check('choosing the same folder again is refused with the reason', async () => {
    await page.getByTestId('add-source').click();
    await chooseFolder(home);
    await page.getByTestId('add-folder').click();
    await toast('This folder is already added').waitFor();
    assert.equal((await core('list_sources')).length, 1);
  });

  await check('double click and Enter go into folders, the breadcrumb and Backspace come back', async () => {
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' }).dblclick();
    await page.getByTestId('breadcrumb-segment').filter({ hasText: 'Photos' }).waitFor();
    await until(async () => (await rowNames()).includes('beach.jpg'), 'the files of Photos');
    assert.deepEqual(new Set(await rowNames()), new Set(['beach.jpg', 'Trips']));
    const trips = page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Trips' });
    await trips.click();
    await page.keyboard.press('Enter');
    await page.getByTestId('breadcrumb-segment').filter({ hasText: 'Trips' }).waitFor();
    await until(async () => (await rowNames()).length === 2 && (await rowNames()).includes('rome.jpg'), 'the files of Trips');
    assert.match(await page.getByTestId('history-back').getAttribute('title'), /^Back to Photos/);
    await page.getByTestId('breadcrumb-segment').filter({ hasText: 'Photos' }).click();
    await until(async () => (await page.getByTestId('breadcrumb-segment').count()) === 1, 'Photos again');
    await page.getByTestId('breadcrumb-root').click();
    await until(async () => (await page.getByTestId('breadcrumb').count()) === 0, 'the source root');
    await until(async () => (await rowNames()).includes('alpha.txt'), 'the root listing');
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' }).dblclick();
    await page.getByTestId('breadcrumb-segment').waitFor();
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Backspace');
    await until(async () => (await page.getByTestId('breadcrumb').count()) === 0, 'the root after Backspace');
  });

  await check('the toolbar follows the selection', async () => {
    await page.locator('[data-testid=file-row]', { hasText: 'alpha.txt' }).click();
    await page.getByTestId('toolbar-count').filter({ hasText: '1 selected' }).waitFor();
    assert.equal(await page.getByTestId('toolbar-copy').getAttribute('title'), 'Copy 1 file');
    await page.locator('[data-testid=file-row]', { hasText: 'beta.pdf' }).click({ modifiers: ['Control'] });
    await page.getByTestId('toolbar-count').filter({ hasText: '2 selected' }).waitFor();
    assert.equal(await page.getByTestId('toolbar-delete').getAttribute('title'), 'Delete 2 files');
  });

  await check('a source menu opens at the pointer and from the keyboard, and renames in place', async () => {
    const row = page.locator('[data-testid=sidebar-source]', { hasText: 'My Home' });
    // Pressed where the row stands once it has stopped moving (a notice may come or go above
    // it); the menu opens at that point, wherever the row goes after.
    const box = await settledBox(row);
    await page.mouse.click(box.x + 20, box.y + 10, { button: 'right' });
    const menu = page.locator('[data-testid=context-menu][data-menu-id=source-' + source.id + ']');
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').allTextContents();
    assert.deepEqual(items, ['Make Default', 'Rename', 'Skip Patterns...', 'Refresh', 'Full Resync...', 'Remove Folder']);
    // The menu is placed again once its size is known.
    await until(async () => {
      const at = await menu.boundingBox();
      return Math.abs(at.x - (box.x + 20)) <= 1 && Math.abs(at.y - (box.y + 10)) <= 1;
    }, 'the menu at the pointer');
    await page.mouse.click(900, 400);
    await until(async () => (await menu.count()) === 0, 'the menu to close');
    await row.focus();
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const field = page.getByTestId('inline-rename');
    await field.waitFor();
    await field.fill('Home Folder');
    await field.press('Enter');
    await page.locator('[data-testid=sidebar-source]', { hasText: 'Home Folder' }).waitFor();
    assert.equal((await core('list_sources'))[0].name, 'Home Folder');
  });

  await check('a saved scope appears under its heading and is deleted after confirmation', async () => {
    await core('create_scope', { name: 'Only PDFs', filters: { sourceIds: [source.id], typeFilters: ['pdf'] }, view: 'flat' });
    await page.reload();
    const scope = page.locator('[data-testid=sidebar-scope]', { hasText: 'Only PDFs' });
    await scope.waitFor();
    assert.ok(await page.getByText('Saved Scopes').isVisible());
    await scope.click();
    await until(async () => (await rowNames()).join() === 'beta.pdf', 'the scope listing');
    await scope.click({ button: 'right' });
    assert.deepEqual(await page.getByTestId('context-menu').getByRole('menuitem').allTextContents(), ['Make Default', 'Rename', 'Delete']);
    await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByTestId('confirm-box');
    await confirm.filter({ hasText: 'Delete scope "Only PDFs"?' }).waitFor();
    await confirm.getByTestId('confirm-button').click();
    await toast('Removed scope "Only PDFs"').waitFor();
    assert.deepEqual(await core('get_scopes'), []);
    await page.getByTestId('no-scopes').waitFor();
  });

  await check('removing a source asks first and leaves the catalogue without it', async () => {
    const row = page.locator('[data-testid=sidebar-source]', { hasText: 'Home Folder' });
    await row.hover();
    await row.getByTestId('remove-source').click();
    const confirm = page.getByTestId('confirm-box');
    await confirm.filter({ hasText: 'Remove "Home Folder"?' }).waitFor();
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await core('list_sources')).length, 1);
    await row.hover();
    await row.getByTestId('remove-source').click();
    await page.getByTestId('confirm-box').getByTestId('confirm-button').click();
    await toast('Removed "Home Folder"').waitFor();
    await page.getByTestId('no-sources').waitFor();
    await until(async () => (await core('list_sources')).length === 0, 'the source to go', 30000);
    assert.deepEqual(errors, []);
  });
  await context.close();
});
