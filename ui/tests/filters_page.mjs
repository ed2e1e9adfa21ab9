// Drives the filter bar in Debian's Chromium against the real executable's test bridge, with a
// fresh data folder and a real folder under the work folder:
//   node tests/filters_page.mjs <bridge origin> <token> <work folder>
// Each filter's visible rows are checked against what the catalogue answers for the same filter.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, work] = process.argv.slice(2);
if (!origin || !token || !work) throw new Error('usage: filters_page.mjs <origin> <token> <work>');
const app = bridge(origin, token);
const { core } = app;

const catalogueNames = async (filters) =>
  (await core('get_filtered_files', { filters, limit: 1000, offset: 0, sortBy: 'name', sortDir: 'asc' })).map((f) => f.name).sort();

const write = (file, text = 'x') => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

await run(async (browser) => {
  const home = path.join(work, 'Home');
  for (const name of ['report.pdf', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'Photos/beach.jpg']) write(path.join(home, name));
  const longAgo = new Date(2020, 0, 15, 12);
  fs.utimesSync(path.join(home, 'old.txt'), longAgo, longAgo);

  const added = await core('add_local_source', { path: home, name: 'Home' });
  assert.equal(added.type, 'success');
  const sourceId = added.source.id;
  await until(async () => (await core('list_sources'))[0]?.fileCount === 5, 'the first index run', 30000);
  const files = await core('get_files', { sourceId, limit: 100, offset: 0, sortBy: 'name', sortDir: 'asc' });
  const idOf = (name) => files.find((f) => f.name === name).id;
  const work_ = await core('create_tag', { name: 'Work' });
  const longTagName = `Quarterly planning ${'and review '.repeat(7)}`.trim();
  await core('create_tag', { name: longTagName });
  await core('apply_tags', { fileIds: [idOf('report.pdf'), idOf('notes.txt')], tagIds: [work_.id] });
  const urgent = await core('create_color_label', { name: 'Urgent', colorKey: 'red' });
  const longLabel = await core('create_color_label', { name: `Waiting for the answer of ${'the other department '.repeat(3)}`.trim(), colorKey: 'blue' });
  await core('set_file_color_label', { fileIds: [idOf('invoice-2024.pdf')], labelId: urgent.id });

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const rowNames = async () => (await page.$$eval('[data-testid=file-row] [data-testid=file-name]', (els) => els.map((e) => e.textContent))).sort();
  const rowsAre = (names, what) => until(async () => (await rowNames()).join() === [...names].sort().join(), what);
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text });
  const count = page.getByTestId('match-count');
  const base = { sourceIds: [sourceId], typeFilters: [] };

  await page.locator('[data-testid=sidebar-source]', { hasText: 'Home' }).click();
  await page.getByTestId('view-mode-trigger').click();
  await page.getByTestId('view-flat').click();
  await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'every file of the source');

  await check('the type filter suggests, adds by keyboard and lists only that type', async () => {
    const input = page.getByTestId('type-filter-input');
    await input.fill('pd');
    await page.getByTestId('type-suggestions').filter({ hasText: 'PDF' }).waitFor();
    await input.press('Enter');
    assert.equal(await page.getByTestId('type-chip').count(), 0, 'pd is not an extension of its own');
    await input.press('ArrowDown');
    await input.press('Enter');
    await page.getByTestId('type-chip').filter({ hasText: 'PDF' }).waitFor();
    const expected = await catalogueNames({ ...base, typeFilters: ['pdf'] });
    assert.deepEqual(expected, ['invoice-2024.pdf', 'report.pdf']);
    await rowsAre(expected, 'the PDF files');
    await count.filter({ hasText: '2 files' }).waitFor();
    await page.getByTestId('type-chip').getByRole('button', { name: 'Remove filter' }).click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'every file once the chip is removed');
    await count.filter({ hasText: '5 files' }).waitFor();
  });

  await check('a date preset and a custom range of today leave out the old file', async () => {
    await page.getByTestId('date-filter-trigger').click();
    await page.locator('[data-date-preset=last7_days]').click();
    await page.getByTestId('date-filter-trigger').filter({ hasText: 'Last 7 days' }).waitFor();
    const recent = await catalogueNames({ ...base, dateRange: { preset: 'last7_days', startDate: null, endDate: null } });
    assert.ok(!recent.includes('old.txt') && recent.length === 4);
    await rowsAre(recent, 'the files of the last week');

    await page.getByTestId('date-filter-trigger').click();
    await page.getByTestId('date-custom-range').click();
    const dialog = page.getByTestId('date-range-dialog');
    await dialog.waitFor();
    assert.equal(await page.getByTestId('date-range-text').textContent(), 'Select a date range', 'a preset opens an empty calendar');
    assert.ok(await page.getByTestId('date-range-apply').isDisabled());
    const now = new Date();
    const iso = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    const today = dialog.locator(`[data-date="${iso}"]`).first();
    await today.click();
    await today.click();
    await page.getByTestId('date-range-apply').click();
    await until(async () => (await dialog.count()) === 0, 'the dialog to close');
    const start = Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000);
    const todays = await catalogueNames({ ...base, dateRange: { preset: 'custom_range', startDate: start, endDate: start + 86399 } });
    assert.deepEqual(todays, recent);
    await rowsAre(todays, 'the files of today');
    const label = await page.getByTestId('date-filter-trigger').textContent();
    assert.match(label, new RegExp(` ${now.getDate()} - ${now.getDate()}$`));

    await page.getByTestId('date-filter-trigger').click();
    await page.getByTestId('date-custom-range').click();
    await dialog.waitFor();
    assert.notEqual(await page.getByTestId('date-range-text').textContent(), 'Select a date range', 'the stored range is shown');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('date-filter-trigger').click();
    await page.getByTestId('date-filter-panel').getByRole('button', { name: 'Any time' }).click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'every file again');
  });

  await check('the tag filter lists tagged files and stores its match mode', async () => {
    await page.getByTestId('tag-filter-trigger').click();
    await page.getByTestId('tag-filter-option').filter({ hasText: 'Work' }).click();
    const tagged = await catalogueNames({ ...base, tagFilter: { tagIds: [work_.id], mode: 'or' } });
    assert.deepEqual(tagged, ['notes.txt', 'report.pdf']);
    await rowsAre(tagged, 'the tagged files');
    await page.getByTestId('tag-filter-panel').getByRole('button', { name: 'AND' }).click();
    await until(async () => (await core('get_tag_filter_mode')) === 'and', 'the stored mode');
    await page.getByTestId('tag-filter-panel').getByRole('button', { name: 'Clear tag filter' }).click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'the tag filter to clear');
    await page.keyboard.press('Escape');
    await until(async () => (await page.getByTestId('tag-filter-panel').count()) === 0, 'Escape to close the panel');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-dropdown-trigger')), 'tags');
  });

  await check('the label filter lists labelled and unlabelled files', async () => {
    await page.getByTestId('label-filter-trigger').click();
    await page.locator(`[data-color-label-id="${urgent.id}"]`).click();
    await page.getByTestId('label-filter-trigger').filter({ hasText: 'Urgent' }).waitFor();
    const labelled = await catalogueNames({ ...base, colorLabelFilter: { kind: 'specific', labelIds: [urgent.id] } });
    assert.deepEqual(labelled, ['invoice-2024.pdf']);
    await rowsAre(labelled, 'the labelled file');
    await page.getByTestId('label-filter-none').click();
    await page.getByTestId('label-filter-trigger').filter({ hasText: 'Unlabeled' }).waitFor();
    const unlabelled = await catalogueNames({ ...base, colorLabelFilter: { kind: 'none' } });
    assert.equal(unlabelled.length, 4);
    await rowsAre(unlabelled, 'the unlabelled files');
    await page.getByTestId('label-filter-none').click();
    await page.mouse.click(700, 500);
    await until(async () => (await page.getByTestId('label-filter-panel').count()) === 0, 'a click outside to close the panel');
  });

  await check('the folder picker adds a path filter shown as a chip', async () => {
    await page.getByTestId('path-filter-trigger').click();
    await page.getByTestId('path-filter-input').fill('Photos');
    await page.getByTestId('path-filter-input').press('Enter');
    await toast('Please enter a valid absolute path').waitFor();
    await page.getByTestId('path-filter-browse').click();
    const picker = page.getByTestId('folder-picker');
    await picker.getByTestId('folder-picker-row').filter({ hasText: 'Photos' }).click();
    await picker.getByTestId('folder-picker-select').click();
    await page.getByTestId('path-chip').filter({ hasText: 'Photos' }).waitFor();
    assert.equal(await page.getByTestId('path-chip').getAttribute('title'), path.join(home, 'Photos'));
    const inPhotos = await catalogueNames({ ...base, pathPrefixes: [path.join(home, 'Photos')] });
    assert.deepEqual(inPhotos, ['beach.jpg']);
    await rowsAre(inPhotos, 'the files under Photos');
    await page.getByTestId('path-chip').getByRole('button', { name: 'Remove filter' }).click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'the path filter to go');
  });

  await check('the folder view counts the files of the folder it shows', async () => {
    await count.filter({ hasText: '5 files' }).waitFor();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    const folderRow = page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' });
    await folderRow.waitFor();
    const atRoot = await core('get_folder_contents', { sourceId, folderPath: home, sortBy: 'name', sortDir: 'asc', showHidden: false });
    assert.equal(atRoot.files.length, 4);
    await count.filter({ hasText: '4 files' }).waitFor();
    await folderRow.dblclick();
    await rowsAre(['beach.jpg'], 'the files of Photos');
    await count.filter({ hasText: /^1 file$/ }).waitFor();
    await page.getByTestId('sort-size').click();
    await page.getByTestId('sort-size').filter({ hasText: '↑' }).waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await count.textContent(), '1 file', 'a sort that reloads the listing keeps the count of the folder');
    await page.getByTestId('sort-name').click();
    await page.getByTestId('breadcrumb-root').click();
    await count.filter({ hasText: '4 files' }).waitFor();
    await page.getByTestId('type-filter-input').fill('pdf');
    await page.getByTestId('type-filter-input').press('Enter');
    await until(async () => (await page.$$eval('[data-testid=file-row][data-kind=file] [data-testid=file-name]', (els) => els.map((e) => e.textContent)))
      .sort().join() === 'invoice-2024.pdf,report.pdf', 'the PDF files of the root folder');
    await count.filter({ hasText: '2 files' }).waitFor();
    await page.getByTestId('type-chip').getByRole('button', { name: 'Remove filter' }).click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-flat').click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'the flat list again');
    await count.filter({ hasText: '5 files' }).waitFor();
  });

  await check('the search syntax help opens, stays open on its panel and closes outside and on Escape', async () => {
    const button = page.getByTestId('search-syntax-help');
    const panel = page.getByRole('dialog', { name: 'Boolean search syntax' });
    await button.click();
    await panel.waitFor();
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await panel.locator('.operator code').allTextContents(), ['AND', 'OR', 'NOT']);
    await panel.getByText('Combine terms to narrow your file search.').click();
    assert.ok(await panel.isVisible());
    await page.getByTestId('name-search-input').click();
    await until(async () => (await panel.count()) === 0, 'a click on the search box to close it');
    await button.click();
    await panel.waitFor();
    await page.keyboard.press('Escape');
    await until(async () => (await panel.count()) === 0, 'Escape to close it');
  });

  let scope;
  await check('filters saved as a scope come back from the sidebar', async () => {
    await page.getByTestId('type-filter-input').fill('pdf');
    await page.getByTestId('type-filter-input').press('Enter');
    await page.getByTestId('tag-filter-trigger').click();
    await page.getByTestId('tag-filter-option').filter({ hasText: 'Work' }).click();
    await rowsAre(['report.pdf'], 'the tagged PDF');
    await count.filter({ hasText: '1 file' }).waitFor();
    await page.getByTestId('save-as-scope').click();
    const dialog = page.getByTestId('save-scope-dialog');
    await dialog.waitFor();
    const name = page.getByTestId('scope-name-input');
    await name.fill('   ');
    assert.ok(await page.getByTestId('scope-save-confirm').isDisabled());
    await name.press('Enter');
    await toast('Please enter a scope name').waitFor();
    await name.fill('x'.repeat(150));
    assert.equal((await name.inputValue()).length, 100);
    await name.fill('Work PDFs');
    await name.press('Enter');
    await toast('Scope "Work PDFs" saved').waitFor();
    await until(async () => (await dialog.count()) === 0, 'the dialog to close');
    scope = (await core('get_scopes')).find((s) => s.name === 'Work PDFs');
    assert.deepEqual(scope.filters, { sourceIds: [sourceId], typeFilters: ['pdf'], tagFilter: { tagIds: [work_.id], mode: 'and' } });
    await page.getByTestId('clear-all-filters').click();
    await rowsAre(['beach.jpg', 'invoice-2024.pdf', 'notes.txt', 'old.txt', 'report.pdf'], 'every file after Clear all');
    await page.locator('[data-testid=sidebar-scope]', { hasText: 'Work PDFs' }).click();
    await rowsAre(await catalogueNames(scope.filters), 'the scope listing');
    await page.getByTestId('type-chip').filter({ hasText: 'PDF' }).waitFor();
  });

  const other = path.join(work, 'Other');
  const fileRowNames = async () => (await page.$$eval('[data-testid=file-row][data-kind=file] [data-testid=file-name]', (els) => els.map((e) => e.textContent))).sort();
  const sidebarSource = (name) => page.locator('[data-testid=sidebar-source]', { hasText: name });
  await check('a scope saved in the folder view opens on its own files, wherever the list was', async () => {
    for (const name of ['x1.txt', 'x2.txt', 'x3.txt']) write(path.join(other, 'Deep', name));
    await core('add_local_source', { path: other, name: 'Other' });
    await until(async () => (await core('list_sources')).find((s) => s.name === 'Other')?.fileCount === 3, 'the second source indexed', 30000);
    await sidebarSource('Home').click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' }).waitFor();
    await page.getByTestId('tag-filter-trigger').click();
    await page.getByTestId('tag-filter-option').filter({ hasText: 'Work' }).click();
    await page.keyboard.press('Escape');
    await page.getByTestId('save-as-scope').click();
    await page.getByTestId('scope-name-input').fill('Tagged at home');
    await page.getByTestId('scope-name-input').press('Enter');
    await toast('Scope "Tagged at home" saved').waitFor();
    const saved = (await core('get_scopes')).find((s) => s.name === 'Tagged at home');
    assert.equal(saved.view, 'folder');
    const level = await core('get_folder_contents', { sourceId, folderPath: home, sortBy: 'name', sortDir: 'asc', showHidden: false, filters: saved.filters });
    const expected = level.files.map((f) => f.name).sort();
    assert.deepEqual(expected, ['notes.txt', 'report.pdf']);

    await sidebarSource('Other').click();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Deep' }).dblclick();
    await until(async () => (await fileRowNames()).join() === 'x1.txt,x2.txt,x3.txt', 'the files of the other source');
    await page.locator('[data-testid=sidebar-scope]', { hasText: 'Tagged at home' }).click();
    await until(async () => (await fileRowNames()).join() === expected.join(), `the scope's files, not the folder's: ${(await fileRowNames()).join()}`);
    await page.getByTestId('tab').filter({ hasText: 'Tagged at home' }).waitFor();
    if (process.env.KENDRIVEL_SCREENSHOT_DIR) {
      await page.screenshot({ path: path.join(process.env.KENDRIVEL_SCREENSHOT_DIR, 'scope-folder-view-chromium.png') });
    }
    // What Select All takes is what the list shows.
    await page.locator('[data-testid=file-row][data-kind=file]').first().click();
    await page.keyboard.press('Control+a');
    const shown = await page.locator('[data-testid=file-row]').count();
    await until(async () => (await page.getByTestId('toolbar-count').textContent()).trim() === `${shown} selected`, 'the rows shown selected');
  });

  await check('after a tab switch the breadcrumb and the sidebar name the tab’s own source', async () => {
    await sidebarSource('Home').click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' }).dblclick();
    await until(async () => (await fileRowNames()).join() === 'beach.jpg', 'the files of Photos');
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+t');
    await until(async () => (await page.getByTestId('tab').count()) === 2, 'a second tab');
    await sidebarSource('Other').click();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Deep' }).dblclick();
    await until(async () => (await fileRowNames()).join() === 'x1.txt,x2.txt,x3.txt', 'the files of Deep');
    await page.getByTestId('tab').first().click();
    await until(async () => (await fileRowNames()).join() === 'beach.jpg', 'the first tab again');
    const crumbs = async () => [await page.getByTestId('breadcrumb-root').innerText(), ...(await page.getByTestId('breadcrumb-segment').allInnerTexts())].map((t) => t.trim());
    await until(async () => (await crumbs()).join(' › ') === 'Home › Photos', `the breadcrumb of the tab: ${(await crumbs()).join(' › ')}`);
    assert.match(await sidebarSource('Home').getAttribute('class'), /\bselected\b/);
    assert.doesNotMatch(await sidebarSource('Other').getAttribute('class'), /\bselected\b/);
    await page.getByTestId('breadcrumb-root').click();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Photos' }).waitFor();
    assert.ok((await fileRowNames()).includes('report.pdf'), 'the root crumb lists the root of the tab’s source');
    await page.getByTestId('tab').nth(1).getByTestId('close-tab').click({ force: true });
    await until(async () => (await page.getByTestId('tab').count()) === 1, 'one tab again');
  });

  await check('a scope whose tag was deleted lists what the catalogue answers', async () => {
    await core('delete_tag', { tagId: work_.id });
    await page.reload();
    await page.locator('[data-testid=sidebar-scope]', { hasText: 'Work PDFs' }).click();
    assert.deepEqual(await catalogueNames(scope.filters), []);
    await page.getByTestId('file-list-empty').filter({ hasText: 'No files match the filters' }).waitFor();
    await page.getByTestId('tag-filter-trigger').filter({ hasText: '1' }).waitFor();
    await page.getByTestId('tag-filter-trigger').click();
    assert.equal(await page.getByTestId('tag-filter-option').filter({ hasText: 'Work' }).count(), 0);
    await page.getByTestId('tag-filter-panel').getByRole('button', { name: 'Clear tag filter' }).click();
    await rowsAre(['invoice-2024.pdf', 'report.pdf'], 'the PDFs once the tag filter is cleared');
    await page.getByTestId('scope-update').filter({ hasText: 'Update "Work PDFs"' }).waitFor();
  });

  await check('very long names stay inside the bar', async () => {
    await page.getByTestId('label-filter-trigger').click();
    await page.locator(`[data-color-label-id="${longLabel.id}"]`).click();
    await page.keyboard.press('Escape');
    await page.getByTestId('tag-filter-trigger').click();
    await page.getByTestId('tag-filter-option').filter({ hasText: 'Quarterly planning' }).click();
    await page.keyboard.press('Escape');
    const bar = await page.getByTestId('filter-bar').boundingBox();
    const trigger = await page.getByTestId('label-filter-trigger').boundingBox();
    assert.ok(bar.width <= 1280 && bar.height < 90, `the bar keeps its size: ${JSON.stringify(bar)}`);
    assert.ok(trigger.width < 200, `the label trigger is cut: ${trigger.width}`);
    const overflow = await page.getByTestId('filter-bar').evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(overflow <= 0, `the bar does not overflow: ${overflow}`);
    await page.getByTestId('tag-filter-trigger').click();
    const option = await page.getByTestId('tag-filter-option').filter({ hasText: 'Quarterly planning' }).boundingBox();
    const panel = await page.getByTestId('tag-filter-panel').boundingBox();
    assert.ok(option.x + option.width <= panel.x + panel.width + 1, 'a long tag stays inside its panel');
    await page.keyboard.press('Escape');
    if (process.env.KENDRIVEL_SCREENSHOT_DIR) {
      await page.screenshot({ path: path.join(process.env.KENDRIVEL_SCREENSHOT_DIR, 'filter-bar-chromium.png') });
    }
    assert.deepEqual(errors, []);
  });
  await context.close();
});
