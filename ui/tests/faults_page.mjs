// Faults found in use, driven through the page in Debian's Chromium against the real executable's
// test bridge, with real folders under the work folder:
//   node tests/faults_page.mjs <bridge origin> <token> <work folder> <mail record file>
// F5/F6 into the other pane's folder, the selection across folders, colour labels and tags as
// they change, share, re-index, archives in the folder view, the list in narrow windows, the
// shortcut editor and its tooltips, this platform's names, grid thumbnails, the delete
// confirmation's Enter key and the match count of a source with an opened archive. Screenshots
// of the layouts go to <work folder>/shots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, work, mailRecord] = process.argv.slice(2);
if (!origin || !token || !work || !mailRecord) throw new Error('usage: faults_page.mjs <origin> <token> <work> <mail record>');
const app = bridge(origin, token);
const { core } = app;

const root = path.join(work, 'Work');
const at = (...parts) => path.join(root, ...parts);
const shots = path.join(work, 'shots');
fs.mkdirSync(shots, { recursive: true });
const write = (file, text = 'x') => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};
for (const name of ['Inbox/a.txt', 'Inbox/b.txt', 'Inbox/c.txt', 'Inbox/d.txt', 'Archive/old.txt', 'A folder with a rather long name/Quarterly Documents/q.txt']) {
  write(at(name), name);
}
fs.mkdirSync(at('packs'), { recursive: true });
execFileSync('/usr/bin/python3', ['-c', `import zipfile,sys
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('docs/readme.txt', 'read me first')
    z.writestr('top.txt', 'top of the archive')`, at('packs', 'notes.zip')]);
// A 1 x 1 PNG picture.
write(at('pics', 'dot.png'), Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));

await run(async (browser) => {
  const added = await core('add_local_source', { path: root, name: 'My Work Folder' });
  const sourceId = added.source.id;
  await until(async () => (await core('list_sources')).some((s) => s.id === sourceId && s.fileCount >= 8), 'the folder indexed', 60000);
  const catalogued = async (folder) =>
    (await core('get_folder_contents', { sourceId, folderPath: folder, sortBy: 'name', sortDir: 'asc', showHidden: false })).files;

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const pane = (name) => page.getByTestId(`pane-${name}`);
  const namesIn = (scope) => scope.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents();
  const rowNamed = (name, scope = page) => scope.locator('[data-testid=file-row]').filter({ has: page.getByTestId('file-name').getByText(name, { exact: true }) });
  const menu = page.locator('.context-menu-container');
  const openFolder = async (name, scope = page) => {
    await rowNamed(name, scope).dblclick();
    await until(async () => (await namesIn(scope)).length > 0 && !(await namesIn(scope)).includes(name), `the folder ${name}`);
  };
  const goRoot = async () => {
    await page.getByTestId('breadcrumb-root').first().click();
    await rowNamed('Inbox').waitFor();
  };
  const palette = async (text) => {
    await page.keyboard.press('Control+k');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    await page.getByTestId('command-palette').waitFor({ state: 'detached' });
  };
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  await until(async () => (await page.getByTestId('database-banner').count()) === 0, 'the catalogue work', 30000);
  await rowNamed('Inbox').waitFor();

  await check('F5 and F6 copy and move into the folder the other pane shows', async () => {
    await page.getByTestId('toggle-split').click();
    await pane('right').waitFor();
    await openFolder('Inbox', pane('left'));
    await openFolder('Archive', pane('right'));
    await rowNamed('a.txt', pane('left')).click();
    await page.keyboard.press('F5');
    await toast('Copied 1 file').waitFor();
    await until(async () => fs.existsSync(at('Archive/a.txt')), 'the copy in the right pane\'s folder');
    assert.ok(!fs.existsSync(at('a.txt')), 'nothing lands in the source root');
    await rowNamed('b.txt', pane('left')).click();
    await page.keyboard.press('F6');
    await toast('Moved 1 file').waitFor();
    await until(async () => fs.existsSync(at('Archive/b.txt')) && !fs.existsSync(at('Inbox/b.txt')), 'the move into the right pane\'s folder');
    await rowNamed('b.txt', pane('right')).waitFor();
    assert.deepEqual((await catalogued(at('Archive'))).map((f) => f.name), ['a.txt', 'b.txt', 'old.txt']);
    await rowNamed('c.txt', pane('left')).click();
    await page.getByTestId('toggle-split').click();
    await pane('right').waitFor({ state: 'detached' });
    await dismissToasts();
  });

  await check('a selection belongs to its folder: another folder starts with none', async () => {
    await rowNamed('c.txt').click();
    await page.getByTestId('toolbar-count').filter({ hasText: '1 selected' }).waitFor();
    await goRoot();
    assert.equal(await page.getByTestId('toolbar-count').count(), 0, 'the toolbar shows no selection');
    assert.equal(await page.getByTestId('toolbar-copy').count(), 0);
    assert.equal(await page.locator('[data-testid=file-row][aria-selected=true]').count(), 0);
    await openFolder('Inbox');
    assert.equal(await page.getByTestId('toolbar-count').count(), 0);
  });

  await check('colour labels show at once, one per file, and follow changes made elsewhere', async () => {
    let labels = await core('get_color_labels');
    for (let i = labels.length; i < 3; i++) await core('create_color_label', { name: `Label ${i}`, colorKey: ['red', 'green', 'blue'][i] });
    labels = (await core('get_color_labels')).sort((x, y) => x.sortOrder - y.sortOrder || x.id - y.id);
    const dot = (name) => rowNamed(name).getByTestId('label-dot');
    await rowNamed('a.txt').click();
    await page.keyboard.press('Alt+1');
    await dot('a.txt').waitFor();
    await rowNamed('c.txt').click();
    await page.keyboard.press('Alt+2');
    await dot('c.txt').waitFor();
    assert.equal(await dot('a.txt').getAttribute('data-color-key'), labels[0].colorKey, 'the first label stays');
    assert.equal(await dot('c.txt').getAttribute('data-color-key'), labels[1].colorKey);
    const d = (await catalogued(at('Inbox'))).find((f) => f.name === 'd.txt');
    await core('set_file_color_label', { fileIds: [d.id], labelId: labels[2].id });
    await dot('d.txt').waitFor();
    assert.equal(await dot('d.txt').getAttribute('data-color-key'), labels[2].colorKey);
    await core('clear_file_color_label', { fileIds: [d.id] });
    await dot('d.txt').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('label-dot').count(), 2);
  });

  await check('a tag made in the tag picker is offered by the Tags filter at once', async () => {
    await rowNamed('a.txt').click();
    await page.keyboard.press('Control+Shift+L');
    await page.getByTestId('tag-picker-input').fill('Urgent');
    await page.getByTestId('tag-picker-create').waitFor();
    await page.keyboard.press('Enter');
    await until(async () => (await core('get_tags')).some((t) => t.name === 'Urgent'), 'the tag made');
    await page.keyboard.press('Escape');
    await page.getByTestId('tag-picker').waitFor({ state: 'detached' });
    await page.getByTestId('tag-filter-trigger').click();
    await page.getByTestId('tag-filter-option').filter({ hasText: 'Urgent' }).waitFor();
    await page.getByTestId('tag-filter-trigger').click();
  });

  await check('Share hands the file to the mail program through the operation the core grants', async () => {
    await rowNamed('a.txt').click({ button: 'right' });
    await menu.locator('button.menu-entry', { has: page.getByText('Share', { exact: true }) }).click();
    await until(async () => fs.existsSync(mailRecord) && fs.readFileSync(mailRecord, 'utf8').length > 0, 'the mail program started');
    assert.equal(fs.readFileSync(mailRecord, 'utf8'), `mailto:?attach=${encodeURIComponent(`file://${at('Inbox/a.txt')}`)}`);
    assert.equal(await page.getByTestId('toast').filter({ hasText: /not allowed|not found|Failed/ }).count(), 0);
  });

  await check('Re-index of a local folder walks it again', async () => {
    await dismissToasts();
    write(at('Inbox/new.txt'), 'new');
    await palette('Re-index Current Source');
    await until(async () => (await catalogued(at('Inbox'))).some((f) => f.name === 'new.txt'), 'the new file indexed');
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('toast').filter({ hasText: /Failed|not implemented/ }).count(), 0);
  });

  await check('an archive opens as a folder in the folder view, and its text member shows the card of where it lies', async () => {
    await goRoot();
    await openFolder('packs');
    assert.match(await rowNamed('notes.zip').textContent(), /Double-click to open/);
    await rowNamed('notes.zip').dblclick();
    await rowNamed('top.txt').waitFor();
    assert.deepEqual((await namesIn(page)).sort(), ['docs', 'top.txt']);
    assert.equal((await page.getByTestId('breadcrumb-segment').last().textContent()).trim(), 'notes.zip');
    await openFolder('docs');
    await rowNamed('readme.txt').click();
    await page.getByTestId('toggle-preview').click();
    await page.getByTestId('file-inside').filter({ hasText: 'Inside: notes.zip' }).waitFor();
    await page.getByTestId('toggle-preview').click();
    await page.keyboard.press('Backspace');
    await rowNamed('top.txt').waitFor();
    await page.keyboard.press('Backspace');
    await rowNamed('notes.zip').waitFor();
  });

  const fitsPane = async (scope, what) => {
    const list = await scope.getByTestId('file-list').boundingBox();
    const modified = await scope.getByTestId('sort-modified_at').boundingBox();
    console.log(`# ${what}: ${await scope.getByTestId('file-view').first().evaluate((el) => `${el.clientWidth} px: ${getComputedStyle(el.querySelector('.columns')).gridTemplateColumns}`)}`);
    assert.ok(modified && modified.width > 0, `${what}: the Modified column is shown`);
    assert.ok(modified.x + modified.width <= list.x + list.width + 1, `${what}: the Modified column ends inside the pane (${modified.x + modified.width} > ${list.x + list.width})`);
    const overflow = await scope.getByTestId('file-list').evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(overflow <= 1, `${what}: the list does not scroll sideways (${overflow} px)`);
  };

  await check('the list fits an 800 x 600 window and each pane of the split view', async () => {
    await goRoot();
    await openFolder('Inbox');
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForTimeout(200);
    await fitsPane(page, '800 x 600');
    await page.screenshot({ path: path.join(shots, 'list-800x600.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByTestId('toggle-split').click();
    await pane('right').getByTestId('file-list').waitFor();
    await fitsPane(pane('left'), 'the left pane');
    await fitsPane(pane('right'), 'the right pane');
    await page.screenshot({ path: path.join(shots, 'split-1280.png') });
    await page.getByTestId('toggle-split').click();
    await pane('right').waitFor({ state: 'detached' });
  });

  await check('the breadcrumb keeps the name of the folder shown whole', async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    await goRoot();
    await openFolder('A folder with a rather long name');
    await openFolder('Quarterly Documents');
    const last = page.getByTestId('breadcrumb-segment').last();
    assert.equal((await last.textContent()).trim(), 'Quarterly Documents');
    const cut = await last.locator('.name').evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(cut <= 0, `the name is cut by ${cut} px`);
    const crumb = await page.getByTestId('breadcrumb').boundingBox();
    const box = await last.boundingBox();
    assert.ok(box.x + box.width <= crumb.x + crumb.width + 1, 'the name is inside the breadcrumb');
    await page.screenshot({ path: path.join(shots, 'breadcrumb-1024.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await goRoot();
  });

  await check('the shortcut editor offers every action, and tooltips show the keys in use', async () => {
    await page.keyboard.press('Control+,');
    await page.getByTestId('preferences-dialog').waitFor();
    await page.getByTestId('preferences-tab-keyboard').click();
    const actions = new Set(await page.locator('[data-testid=keybinding-row]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-action'))));
    for (const action of ['togglePreviewPane', 'switchPane', 'copyToOtherPane', 'applyColorLabel9', 'openShortcutsOverlay']) assert.ok(actions.has(action), action);
    const row = page.locator('[data-testid=keybinding-row][data-action=togglePreviewPane]');
    assert.equal(await row.locator('button.binding').textContent(), 'Not set');
    assert.equal(await page.locator('[data-testid=keybinding-row][data-action=revealSelected] span').first().textContent(), 'Reveal in File Manager');
    await row.locator('button.binding').click();
    await page.keyboard.press('Control+Shift+P');
    await row.locator('button.binding').filter({ hasText: 'Shift + Ctrl + P' }).waitFor();
    await page.getByTestId('preferences-close').click();
    await page.getByTestId('preferences-dialog').waitFor({ state: 'detached' });
    assert.match(await page.getByTestId('toggle-preview').getAttribute('title'), /^(Show|Hide) Preview Pane \(Shift\+Ctrl\+P\)$/);
    assert.equal(await page.getByTestId('toggle-split').getAttribute('title'), 'Split View (Shift+Ctrl+S)');
    assert.equal(await page.getByTestId('toolbar-new-folder').getAttribute('title'), 'New Folder (Shift+Ctrl+N)');
    await core('reset_keybindings');
    await until(async () => /^(Show|Hide) Preview Pane$/.test(await page.getByTestId('toggle-preview').getAttribute('title')), 'the tooltip without a key');
  });

  await check('this platform\'s names: the file manager and the column view', async () => {
    await openFolder('Inbox');
    await rowNamed('a.txt').click();
    await page.keyboard.press('Control+k');
    await page.keyboard.type('file manager');
    await page.getByTestId('command-palette').getByText('Show in File Manager').waitFor();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+,');
    await page.getByTestId('preferences-dialog').getByText('Column (Miller columns)').waitFor({ state: 'attached' });
    assert.equal(await page.getByTestId('preferences-dialog').getByText(/Finder|macOS/).count(), 0);
    await page.getByTestId('preferences-close').click();
    await page.getByTestId('preferences-dialog').waitFor({ state: 'detached' });
  });

  await check('grid pictures load through the bridge\'s addresses', async () => {
    await goRoot();
    await palette('Switch to Grid View');
    const grid = page.getByTestId('grid-view');
    await grid.locator('[data-testid=grid-card][data-file-name="pics"]').dblclick();
    const picture = grid.locator('[data-testid=grid-card][data-file-name="dot.png"] img');
    await until(async () => (await picture.count()) > 0 && (await picture.evaluate((img) => img.complete && img.naturalWidth > 0)), 'the picture loaded');
    await palette('Switch to Folder View');
    await goRoot();
  });

  await check('Enter on Cancel of the delete confirmation cancels; Enter on Delete deletes', async () => {
    await openFolder('Inbox');
    await rowNamed('d.txt').click();
    await page.keyboard.press('Delete');
    const dialog = page.getByTestId('delete-confirm-dialog');
    await dialog.getByTestId('delete-cancel-button').focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForTimeout(300);
    assert.ok(fs.existsSync(at('Inbox/d.txt')), 'the file stays');
    await rowNamed('d.txt').click();
    await page.keyboard.press('Delete');
    await dialog.getByTestId('delete-confirm-button').focus();
    await page.keyboard.press('Enter');
    await toast('Moved 1 file to trash').waitFor();
    await until(async () => !fs.existsSync(at('Inbox/d.txt')), 'the file in the trash');
  });

  await check('a filter over the source counts the members of its opened archive, as the source itself does', async () => {
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-flat').click();
    await page.getByTestId('source-filter-trigger').click();
    await page.getByTestId('source-filter-panel').locator('[data-source-name="My Work Folder"]').click();
    await page.keyboard.press('Escape');
    const status = page.locator('[data-testid=sidebar-source]', { hasText: 'My Work Folder' }).getByTestId('source-status');
    let counts = {};
    const agree = async () => {
      const { fileCount } = (await core('list_sources')).find((s) => s.id === sourceId);
      const listed = await core('get_filtered_file_count', { filters: { sourceIds: [sourceId] } });
      counts = { fileCount, listed, shown: await page.getByTestId('match-count').textContent(), sidebar: await status.textContent() };
      return counts.shown.trim() === `${fileCount} files` && counts.sidebar.includes(`${fileCount} files`);
    };
    await until(agree, 'the match count and the source count agree').catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(counts)}`);
    });
    assert.ok(counts.fileCount > counts.listed, `the opened archive's members are in both counts: ${JSON.stringify(counts)}`);
    await page.getByTestId('clear-all-filters').click();
  });

  assert.deepEqual(errors, []);
  await context.close();
});
