// Drives the file views in Debian's Chromium against the real executable's test bridge:
//   node tests/views_page.mjs <bridge origin> <token> <folder to catalogue> <screenshot folder>
// Batch rename of twenty files with undo, a rule that makes names equal, dragging files onto a
// folder row and onto the other pane (moved, and copied with Alt), a long folder whose first
// rows keep their places when the rest comes, the grid view of a large
// folder with its keyboard moves, and the item menus, inline rename, properties, bundle names
// and preview column of the grid and column views. Every change is checked on disk and in the
// catalogue.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { bridge, check, openPage, run, runFromPalette, settledBox, until } from './harness.mjs';

const [origin, token, folder, shots] = process.argv.slice(2);
if (!origin || !token || !folder || !shots) throw new Error('usage: views_page.mjs <origin> <token> <folder> <screenshots>');
const app = bridge(origin, token);
const { core } = app;

const namesIn = (sub) => readdirSync(join(folder, sub)).sort();
const catalogued = async (sourceId, sub) =>
  (await core('get_folder_contents', { sourceId, folderPath: join(folder, sub), sortBy: 'name', sortDir: 'asc' })).files.map((f) => f.name).sort();

await run(async (browser) => {
  const added = await core('add_local_source', { path: folder, name: 'Library' });
  const sourceId = added.source.id;
  await until(async () => (await core('list_sources')).some((s) => s.id === sourceId && s.fileCount >= 420), 'the folder indexed', 60000);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const row = (name, pane = page) => pane.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text });
  // Notices of one step must not answer for the next.
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  const openFolder = async (name, pane = page) => {
    await row(name, pane).dblclick();
    await pane.locator('[data-testid=file-row]').first().waitFor();
  };
  const goHome = async () => {
    for (let tries = 0; (await row('batch').count()) === 0; tries++) {
      if (tries > 20) throw new Error('cannot go back to the top folder');
      await page.keyboard.press('Backspace');
      await page.waitForTimeout(100);
    }
  };
  await row('batch').waitFor();
  const menu = page.locator('.context-menu-container');
  const menuEntries = async () => (await menu.locator('button.menu-entry > span.label').allTextContents()).filter((l) => l !== 'Share');
  const menuEntry = (label) => menu.locator('button.menu-entry', { has: page.getByText(label, { exact: true }) });
  const propertiesOf = async () => {
    const popover = page.getByTestId('properties-popover');
    await popover.waitFor();
    const terms = await popover.locator('dt').allTextContents();
    const values = await popover.locator('dd').allTextContents();
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    return Object.fromEntries(terms.map((t, i) => [t, values[i].trim()]));
  };
  const switchView = async (label) => {
    await page.keyboard.press('Control+k');
    await page.keyboard.type(label);
    await page.keyboard.press('Enter');
    await page.getByTestId('command-palette').waitFor({ state: 'detached' });
  };

  await check('batch rename of twenty files previews the new names, applies them on disk and undoes them', async () => {
    const before = namesIn('batch');
    assert.equal(before.length, 20);
    await openFolder('batch');
    await row('holiday 01.txt').click();
    await page.keyboard.press('Control+a');
    await runFromPalette(page, 'batch rename', 'Batch Rename');
    const dialog = page.getByTestId('batch-rename-dialog');
    await dialog.getByText('20 files').waitFor();
    await dialog.getByPlaceholder('Search text...').fill('holiday ');
    await dialog.getByPlaceholder('Replacement...').fill('trip-');
    await dialog.getByTestId('add-rule').click();
    await dialog.getByRole('menuitem', { name: 'Numbering' }).click();
    await dialog.getByTestId('rename-changes').filter({ hasText: '20 changes' }).waitFor();
    const previews = await dialog.getByTestId('rename-preview-row').allTextContents();
    assert.ok(previews[0].includes('holiday 01.txt') && previews[0].includes('001 - trip-01.txt'), previews[0]);
    assert.ok(previews[19].includes('020 - trip-20.txt'), previews[19]);
    await dialog.getByTestId('apply-rename').click();
    await toast('Renamed 20 files').waitFor();
    const expected = before.map((_, i) => `${String(i + 1).padStart(3, '0')} - trip-${String(i + 1).padStart(2, '0')}.txt`);
    await until(async () => JSON.stringify(namesIn('batch')) === JSON.stringify(expected), 'the new names on disk');
    await until(async () => JSON.stringify(await catalogued(sourceId, 'batch')) === JSON.stringify(expected), 'the new names in the catalogue');
    await row('001 - trip-01.txt').waitFor();
    await toast('Renamed 20 files').getByRole('button', { name: 'Undo' }).click();
    await toast('Undid batch rename (20 files)').waitFor();
    await until(async () => JSON.stringify(namesIn('batch')) === JSON.stringify(before), 'the old names back on disk');
    await row('holiday 01.txt').waitFor();
  });

  await check('a rule that makes two names equal is marked and renames nothing', async () => {
    // The undo's names reach the catalogue and then the list one change at a time: a row listed
    // again after the selection leaves it, so the dialog is opened again until it has all twenty.
    await until(async () => JSON.stringify(await catalogued(sourceId, 'batch')) === JSON.stringify(namesIn('batch')), 'the old names in the catalogue');
    const dialog = page.getByTestId('batch-rename-dialog');
    await until(async () => {
      if (await dialog.isVisible()) {
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      }
      await row('holiday 01.txt').click();
      await page.keyboard.press('Control+a');
      if ((await page.getByTestId('toolbar-count').textContent()) !== '20 selected') return false;
      await runFromPalette(page, 'batch rename', 'Batch Rename');
      await dialog.getByTestId('rename-rule').first().waitFor();
      return dialog.getByText('20 files', { exact: true }).isVisible();
    }, 'the batch rename dialog opened on the twenty files');
    // Drop the rules kept from the last opening and replace every name part by one text.
    while ((await dialog.getByTestId('rename-rule').count()) > 0) await dialog.getByLabel('Remove rule').first().click();
    await dialog.getByTestId('add-rule').click();
    await dialog.getByRole('menuitem', { name: 'Regular Expression' }).click();
    await dialog.getByPlaceholder('Regular expression...').fill('^.*$');
    await dialog.getByPlaceholder('$1, $2...').fill('same');
    await dialog.getByText('20 naming conflicts').waitFor();
    assert.equal(await dialog.getByTestId('apply-rename').isDisabled(), true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(namesIn('batch').length, 20);
    assert.ok(namesIn('batch').every((n) => n.startsWith('holiday ')));
    await goHome();
  });

  await check('dragging a file onto a folder row moves it on disk and in the catalogue', async () => {
    // The pointer is let go over the folder row where it stands at that moment: the list may
    // still be laying out the folder just gone back to, or a notice coming or going.
    const from = await settledBox(row('top.txt'));
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 10, { steps: 4 });
    await page.getByTestId('drag-label').filter({ hasText: 'top.txt' }).waitFor();
    await until(async () => {
      const to = await settledBox(row('archive'));
      await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 4 });
      return (await row('archive').getAttribute('data-drop-target')) === 'true';
    }, 'the folder row marked as the target');
    await page.mouse.up();
    await toast('Moved 1 file').waitFor();
    await until(async () => existsSync(join(folder, 'archive', 'top.txt')) && !existsSync(join(folder, 'top.txt')), 'the file moved on disk');
    await until(async () => (await catalogued(sourceId, 'archive')).includes('top.txt'), 'the moved file in the catalogue');
    await row('top.txt').waitFor({ state: 'detached' });
  });

  await check('the archive viewer lists the members, keeps Tab inside and closes on Escape', async () => {
    await openFolder('packs');
    await row('notes.zip').click({ button: 'right' });
    await menuEntry('View Contents...').click();
    const viewer = page.getByTestId('archive-viewer');
    await viewer.getByTestId('archive-member').filter({ hasText: 'b.txt' }).waitFor();
    assert.equal(await viewer.getByTestId('archive-member').count(), 2);
    for (let press = 1; press <= 4; press++) {
      await page.keyboard.press('Tab');
      assert.ok(await viewer.evaluate((el) => el.contains(document.activeElement)), `the focus is inside after Tab ${press}`);
    }
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    await goHome();
  });

  await check('dragging onto the other pane moves, and copies with Alt held', async () => {
    await page.keyboard.press('Control+Shift+S');
    const left = page.getByTestId('pane-left');
    const right = page.getByTestId('pane-right');
    await right.locator('[data-testid=file-row]').first().waitFor();
    await openFolder('inbox', right);
    const drag = async (name, alt) => {
      const from = await row(name, left).boundingBox();
      const to = await right.locator('[data-testid=file-list]').boundingBox();
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 22, from.y + from.height / 2);
      assert.equal(await page.getByTestId('drag-label').count(), 0, 'no drag before 5 px');
      await page.mouse.move(from.x + 40, from.y + from.height / 2 + 10, { steps: 4 });
      await page.getByTestId('drag-label').filter({ hasText: name }).waitFor();
      if (alt) await page.keyboard.down('Alt');
      await page.mouse.move(to.x + to.width / 2, to.y + to.height - 30, { steps: 8 });
      if (alt) await page.getByTestId('copy-badge').waitFor();
      await page.mouse.up();
      if (alt) await page.keyboard.up('Alt');
    };
    await openFolder('archive', left);
    await dismissToasts();
    await drag('old.txt', false);
    await toast('Moved 1 file').waitFor();
    await until(async () => existsSync(join(folder, 'inbox', 'old.txt')) && !existsSync(join(folder, 'archive', 'old.txt')), 'moved to the other pane');
    await row('old.txt', right).waitFor();
    await dismissToasts();
    await drag('top.txt', true);
    await toast('Copied 1 file').waitFor();
    await until(async () => existsSync(join(folder, 'inbox', 'top.txt')) && existsSync(join(folder, 'archive', 'top.txt')), 'copied to the other pane');
    await until(async () => (await catalogued(sourceId, 'inbox')).includes('top.txt'), 'the copy in the catalogue');
    // A copy cannot be undone, and Ctrl+Z says so rather than nothing.
    await dismissToasts();
    await row('top.txt', right).click();
    await page.keyboard.press('Control+z');
    await toast('Nothing to undo. Only a batch rename can be undone, until another file operation runs.').waitFor();
    assert.ok(existsSync(join(folder, 'inbox', 'top.txt')), 'the copy stays');
    // The other pane inside a package: the drop says why nothing moved.
    await right.getByTestId('parent-directory-row').dblclick();
    await right.locator('[data-testid=file-row]').filter({ hasText: 'Tool Deluxe' }).click({ button: 'right' });
    await menuEntry('Show Package Contents').click();
    await right.getByTestId('bundle-read-only-notice').waitFor();
    await dismissToasts();
    await drag('top.txt', false);
    await toast("Can't move items into a package").waitFor();
    assert.ok(existsSync(join(folder, 'archive', 'top.txt')) && !existsSync(join(folder, 'Tool.app', 'top.txt')), 'nothing moved');
    await dismissToasts();
    await page.keyboard.press('Control+Shift+S');
    await page.getByTestId('pane-right').waitFor({ state: 'detached' });
    await goHome();
  });

  await check('the list draws ten rows beyond the view, and the contents of a bundle say they are read-only', async () => {
    await openFolder('many');
    const list = page.getByTestId('file-list');
    const rowHeight = (await row('file 0001.txt').boundingBox()).height;
    const viewRows = Math.ceil((await list.evaluate((element) => element.clientHeight)) / rowHeight);
    const drawn = await page.locator('[data-testid=file-row]').evaluateAll((rows) => rows.filter((r) => r.getBoundingClientRect().height > 0).length);
    assert.ok(drawn >= viewRows + 10 && drawn < viewRows + 30, `${drawn} rows drawn for a view of ${viewRows}`);
    await goHome();
    await page.locator('[data-testid=file-row]').filter({ hasText: 'Tool Deluxe' }).click({ button: 'right' });
    await menuEntry('Show Package Contents').click();
    const notice = page.getByTestId('bundle-read-only-notice');
    await notice.waitFor();
    assert.equal((await notice.textContent()).trim(), 'Package contents — read-only. Items can be opened, but not selected or changed.');
    assert.equal(await notice.getAttribute('role'), 'note');
    await page.screenshot({ path: join(shots, 'bundle-contents.png') });
    await page.keyboard.press('Alt+ArrowLeft');
    await notice.waitFor({ state: 'detached' });
    await goHome();
  });

  await check('a long folder shows the rows of its first page where the whole folder keeps them', async () => {
    const expected = ['_z.txt', '~sub', '~x.txt', '0sub', '10.txt', '9.txt', 'a.txt', 'B.txt', 'Émile.txt', 'file 0001.txt'];
    // Both replies in the list view's order (this engine's collation, case and accents ignored,
    // folders among the files): the page's rows must be the whole folder's first rows.
    const folderPath = join(folder, 'order');
    const page300 = await core('get_folder_contents', { sourceId, folderPath, sortBy: 'name', sortDir: 'asc', limit: 300 });
    const whole = await core('get_folder_contents', { sourceId, folderPath, sortBy: 'name', sortDir: 'asc' });
    assert.equal(page300.files.length, 300);
    const [fromPage, fromWhole] = await page.evaluate((replies) => {
      const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
      return replies.map((r) => [...r.subfolders, ...r.files.map((f) => f.name)].sort(collator.compare));
    }, [page300, whole]);
    assert.deepEqual(fromPage.slice(0, 10), expected);
    assert.deepEqual(fromPage, fromWhole.slice(0, fromPage.length));
    assert.equal(fromPage.at(-1), fromWhole[fromPage.length - 1]);
    // In the view, every row drawn while the folder comes keeps its place when the rest comes.
    await page.evaluate(() => {
      window.__frames = [];
      const record = () => {
        const rows = [...document.querySelectorAll('[data-testid=file-row]')]
          .map((el) => [Number(el.dataset.index), el.querySelector('[data-testid=file-name]')?.textContent ?? null])
          .filter(([, name]) => name !== null);
        // The rows of the folder, not those of the top folder before it opens.
        if (rows.length > 0 && !rows.some(([, name]) => name === 'batch')) window.__frames.push(rows);
        if (window.__frames.length < 120) requestAnimationFrame(record);
      };
      requestAnimationFrame(record);
    });
    await openFolder('order');
    await until(async () => (await page.evaluate(() => window.__frames.length)) >= 120, 'two seconds of frames');
    const frames = await page.evaluate(() => window.__frames);
    const last = new Map(frames.at(-1));
    assert.deepEqual([...last.values()].slice(0, 10), expected);
    for (const rows of frames) {
      for (const [index, name] of rows) assert.equal(name, last.get(index) ?? name, `row ${index} moved`);
    }
    await page.screenshot({ path: join(shots, 'long-folder-order.png') });
    await page.keyboard.press('Backspace');
    await row('batch').waitFor();
  });

  await check('the grid view lists a large folder in a virtual grid and moves by rows and cards', async () => {
    await switchView('Switch to Grid View');
    const grid = page.getByTestId('grid-view');
    const card = (name) => grid.locator(`[data-testid=grid-card][data-file-name="${name}"]`);
    await card('many').dblclick();
    await card('..').waitFor();
    const drawn = await grid.getByTestId('grid-card').count();
    assert.ok(drawn > 10 && drawn < 200, `only cards near the view are drawn (${drawn})`);
    const perRow = Number(await grid.getAttribute('data-items-per-row'));
    assert.equal(perRow, Math.max(1, Math.floor(((await grid.evaluate((el) => el.clientWidth)) + 8) / 136)));
    await card('file 0001.txt').click();
    await page.keyboard.press('ArrowRight');
    await grid.locator('[data-testid=grid-card][data-selected=true]').filter({ hasText: 'file 0002.txt' }).waitFor();
    await page.keyboard.press('ArrowDown');
    const expected = `file ${String(2 + perRow).padStart(4, '0')}.txt`;
    await grid.locator('[data-testid=grid-card][data-selected=true]').filter({ hasText: expected }).waitFor();
    await grid.locator('[data-testid=grid-text-preview]').first().waitFor();
    await page.screenshot({ path: join(shots, 'grid-view.png') });
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await card('file 0400.txt').waitFor();
    await page.keyboard.press('Backspace');
    await card('many').waitFor();
  });

  await check('a grid card offers the item menu, its properties and inline rename, and a bundle shows its own name', async () => {
    const grid = page.getByTestId('grid-view');
    const card = (name) => grid.locator(`[data-testid=grid-card][data-file-name="${name}"]`);
    await card('Tool.app').getByTestId('grid-card-name').filter({ hasText: 'Tool Deluxe' }).waitFor();
    await card('many').click({ button: 'right' });
    await page.locator('.context-menu-container.grid-view-context-menu').waitFor();
    assert.deepEqual(await menuEntries(), ['Open', 'Preview', 'Copy Path', 'Copy', 'Cut', 'Delete', 'Reveal in File Manager', 'Properties']);
    await menuEntry('Properties').click();
    const folderFacts = await propertiesOf();
    assert.deepEqual([folderFacts.Name, folderFacts.Location, folderFacts.Files], ['many', join(folder, 'many'), '400']);
    const inbox = await core('get_folder_contents', { sourceId, folderPath: join(folder, 'inbox'), sortBy: 'name', sortDir: 'asc' });
    const tag = await core('create_tag', { name: 'Quarterly' });
    await core('apply_tags', { fileIds: [inbox.files.find((f) => f.name === 'report.txt').id], tagIds: [tag.id] });
    await card('inbox').dblclick();
    await card('report.txt').click({ button: 'right' });
    await menu.waitFor();
    assert.deepEqual(await menuEntries(), ['Open File', 'Preview', 'Copy Path', 'Copy', 'Cut', 'Move To...', 'Rename', 'Delete', 'Reveal in File Manager', 'Properties']);
    await menuEntry('Properties').click();
    await page.getByTestId('properties-popover').locator('.chip', { hasText: 'Quarterly' }).waitFor();
    const facts = await propertiesOf();
    assert.deepEqual([facts.Name, facts.Type, facts.Tags], ['report.txt', 'TXT', 'Quarterly']);
    await card('top.txt').click({ button: 'right' });
    await menuEntry('Rename').click();
    const box = card('top.txt').getByTestId('inline-rename');
    assert.equal(await box.evaluate((input) => input.value.slice(input.selectionStart, input.selectionEnd)), 'top');
    await box.fill('top note.txt');
    await page.keyboard.press('Enter');
    await toast('File renamed').waitFor();
    await until(async () => existsSync(join(folder, 'inbox', 'top note.txt')) && !existsSync(join(folder, 'inbox', 'top.txt')), 'the card renamed on disk');
    await card('top note.txt').waitFor();
    await dismissToasts();
    await page.keyboard.press('Backspace');
    await card('many').waitFor();
  });

  await check('the column view opens folders in new columns and moves with the keyboard', async () => {
    await switchView('Switch to Column View');
    const view = page.getByTestId('column-view');
    const column = (i) => view.locator(`[data-testid=column][data-column-index="${i}"]`);
    const item = (i, name) => column(i).locator(`[data-column-item][data-item-name="${name}"]`);
    await item(0, 'inbox').click();
    await item(1, 'report.txt').waitFor();
    // The first row of the new column is selected and, being a file, previewed.
    await column(1).locator('[data-selected=true][data-item-name="old.txt"]').waitFor();
    const previewColumn = view.getByTestId('column-preview');
    await previewColumn.filter({ hasText: 'old.txt' }).getByTestId('code-view').filter({ hasText: 'old notes' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await column(1).locator('[data-selected=true][data-item-name="report.txt"]').waitFor();
    await previewColumn.getByTestId('code-view').filter({ hasText: 'quarterly report' }).waitFor();
    await page.screenshot({ path: join(shots, 'column-preview.png') });
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    await item(0, 'batch').click();
    await item(1, 'holiday 01.txt').waitFor();
    assert.equal(await view.getByTestId('column').count(), 2, 'opening another folder replaces the next column');
    await item(0, 'many').click();
    await item(1, 'file 0001.txt').waitFor();
    const drawn = await column(1).locator('[data-column-item]').count();
    assert.ok(drawn < 100, `only rows near the view are drawn (${drawn})`);
    await item(1, 'file 0003.txt').click();
    await item(1, 'file 0007.txt').click({ modifiers: ['Shift'] });
    assert.equal(await column(1).locator('[data-selected=true]').count(), 5);
    await view.getByTestId('column-preview').waitFor({ state: 'detached' });
    await page.screenshot({ path: join(shots, 'column-view.png') });
  });

  await check('a column row offers the item menu, properties and inline rename, and a bundle shows its own name', async () => {
    const view = page.getByTestId('column-view');
    const column = (i) => view.locator(`[data-testid=column][data-column-index="${i}"]`);
    const item = (i, name) => column(i).locator(`[data-column-item][data-item-name="${name}"]`);
    await item(0, 'Tool.app').filter({ hasText: 'Tool Deluxe' }).waitFor();
    await item(0, 'batch').click({ button: 'right' });
    await page.locator('.context-menu-container.column-view-context-menu').waitFor();
    assert.deepEqual(await menuEntries(), ['Open', 'Preview', 'Copy Path', 'Copy', 'Cut', 'Delete', 'Reveal in File Manager', 'Properties']);
    await menuEntry('Properties').click();
    const facts = await propertiesOf();
    assert.equal(facts.Files, '20');
    await item(0, 'inbox').click();
    await item(1, 'report.txt').click({ button: 'right' });
    await column(1).locator('[data-selected=true][data-item-name="report.txt"]').waitFor();
    await menu.screenshot({ path: join(shots, 'column-menu.png') });
    await menuEntry('Rename').click();
    const box = column(1).getByTestId('inline-rename');
    await box.fill('summary.txt');
    // Leaving the field saves the new name.
    await view.getByTestId('column-breadcrumb').click();
    await toast('File renamed').waitFor();
    await until(async () => existsSync(join(folder, 'inbox', 'summary.txt')) && !existsSync(join(folder, 'inbox', 'report.txt')), 'the row renamed on disk');
    await until(async () => (await catalogued(sourceId, 'inbox')).includes('summary.txt'), 'the new name in the catalogue');
    await item(1, 'summary.txt').waitFor();
    await item(1, 'old.txt').click();
    await page.keyboard.press('F2');
    await column(1).getByTestId('inline-rename').press('Enter');
    await column(1).getByTestId('inline-rename').waitFor({ state: 'detached' });
    assert.ok(existsSync(join(folder, 'inbox', 'old.txt')), 'an unchanged name renames nothing');
    await dismissToasts();
    await item(1, 'old.txt').click({ button: 'right' });
    await menuEntry('Delete').click();
    await page.getByTestId('delete-confirm-dialog').getByTestId('delete-confirm-button').click();
    await toast('Moved 1 file to trash').waitFor();
    await until(async () => !existsSync(join(folder, 'inbox', 'old.txt')), 'the file gone from its folder');
    await item(1, 'old.txt').waitFor({ state: 'detached' });
    // The row that followed it is selected.
    await column(1).locator('[data-selected=true][data-item-name="summary.txt"]').waitFor();
  });

  assert.deepEqual(errors, []);
});
