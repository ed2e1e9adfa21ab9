// Drives the rows, context menus, clipboard and edit operations of the file list in Debian's
// Chromium against the real executable's test bridge, with real folders under the work folder:
//   node tests/edit_page.mjs <bridge origin> <token> <work folder> <home folder>
// Every change is checked on the page, on disk, in the catalogue and, for deletions, in the trash.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, settledBox, until } from './harness.mjs';

const [origin, token, work, home] = process.argv.slice(2);
if (!origin || !token || !work || !home) throw new Error('usage: edit_page.mjs <origin> <token> <work> <home>');
const app = bridge(origin, token);
const { core, post } = app;

const write = (file, text = 'x') => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

// The trash as trash-cli reads it (the test mode's data folder holds the home trash).
const trashed = () =>
  execFileSync('trash-list', [], { env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data') }, encoding: 'utf8' });

const root = path.join(work, 'Work');
const at = (...parts) => path.join(root, ...parts);
for (const name of ['Inbox/a.txt', 'Inbox/b.txt', 'Inbox/c.txt', 'Inbox/d.txt', 'Inbox/e.txt', 'Archive/old.txt', 'Gone/x.txt', 'notes.md']) {
  write(at(name), name);
}

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const { page, errors } = await openPage(context, app);
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const pane = (name) => page.getByTestId(`pane-${name}`);
  const rowsIn = (scope) => scope.locator('[data-testid=file-row]');
  const namesIn = (scope) => scope.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents();
  const rowNamed = (name, scope = page) => scope.locator('[data-testid=file-row]').filter({ has: page.getByTestId('file-name').getByText(name, { exact: true }) });
  const menu = page.locator('.context-menu-container');
  const entry = (label) => menu.locator('button.menu-entry', { has: page.getByText(label, { exact: true }) });
  const entries = () => menu.locator('button.menu-entry > span.label').allTextContents();
  const catalogued = async (folder) => {
    const listing = await core('get_folder_contents', { sourceId: source.id, folderPath: folder, sortBy: 'name', sortDir: 'asc', showHidden: false });
    return [...listing.subfolders, ...listing.files.map((f) => f.name)].sort();
  };
  const openFolder = async (name, scope = page) => {
    await rowNamed(name, scope).dblclick();
    await until(async () => (await namesIn(scope)).length > 0 && !(await namesIn(scope)).includes(name), `the folder ${name}`);
  };

  let source;
  await check('a folder added through the sidebar is listed folder by folder', async () => {
    await page.getByTestId('add-source').click();
    await post('/choose-folder', { path: root });
    await page.getByTestId('add-folder').click();
    await page.getByTestId('add-source-confirm').click();
    const row = page.locator('[data-testid=sidebar-source]', { hasText: 'Work' });
    await until(async () => (await row.getByTestId('source-count').textContent()) === '8 files', 'the indexing', 30000);
    // A new catalogue builds its last indexes after start-up under a banner above the page; the
    // checks of where menus open measure rows once it is gone.
    await until(async () => (await page.getByTestId('database-banner').count()) === 0, 'the catalogue work', 30000);
    source = (await core('list_sources'))[0];
    await row.click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await until(async () => (await namesIn(page)).join() === 'Archive,Gone,Inbox,notes.md', 'the root level');
  });

  await check('a file menu opens at the pointer with its entries and closes on Escape', async () => {
    await openFolder('Inbox');
    // The row is clicked where it was measured, so that the pointer's place is known exactly.
    const box = await settledBox(rowNamed('a.txt'));
    const pointer = { x: box.x + 60, y: box.y + 10 };
    await page.mouse.click(pointer.x, pointer.y, { button: 'right' });
    await menu.waitFor();
    await until(async () => {
      const placed = await menu.boundingBox();
      return Math.abs(placed.x - pointer.x) <= 1 && Math.abs(placed.y - pointer.y) <= 1;
    }, 'the menu at the pointer');
    assert.deepEqual(await entries(), [
      'Open File', 'Preview', 'Tags...', 'Copy Path', 'Copy', 'Cut', 'Move To...', 'Rename', 'Delete',
      'Reveal in File Manager', 'Share', 'Properties',
    ]);
    assert.ok((await menu.locator('[data-color-label-id]').count()) > 0, 'the colour labels head the menu');
    await page.keyboard.press('Escape');
    await until(async () => (await menu.count()) === 0, 'the menu to close');
  });

  await check('the keyboard opens the cursor row menu, and a selection of three counts its entries', async () => {
    await rowNamed('a.txt').click();
    await rowNamed('c.txt').click({ modifiers: ['Shift'] });
    await page.getByTestId('toolbar-count').filter({ hasText: '3 selected' }).waitFor();
    await settledBox(rowNamed('c.txt'));
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    // The browser's own contextmenu event for the key may come late on a busy machine; it does
    // not put the empty area's menu in place of the row's.
    await new Promise((r) => setTimeout(r, 700));
    await page.getByTestId('file-list').dispatchEvent('contextmenu', { bubbles: true, cancelable: true });
    assert.deepEqual(await entries(), [
      'Open File', 'Preview', 'Tags...', 'Copy Path', 'Copy(3)', 'Cut(3)', 'Move To...(3)', 'Batch Rename (3)...', 'Delete(3)',
      'Reveal in File Manager', 'Share (one file at a time)', 'Properties',
    ]);
    assert.ok(await entry('Share (one file at a time)').isDisabled());
    assert.ok(await entry('Copy(3)').isEnabled());
    // The menu is placed again once its size is known. It opens under the cursor row, which is
    // one of the three selected rows. A menu stays where it opened while the page moves under
    // it (a notice of the catalogue's work coming or going on a busy machine): such a menu is
    // closed and opened again from the key.
    await until(async () => {
      const placed = await menu.boundingBox();
      for (const name of ['a.txt', 'b.txt', 'c.txt']) {
        const rowBox = await rowNamed(name).boundingBox();
        if (placed && rowBox && Math.abs(placed.y - (rowBox.y + rowBox.height)) <= 2) return true;
      }
      await page.keyboard.press('Escape');
      await until(async () => (await menu.count()) === 0, 'the misplaced menu to close');
      await page.getByTestId('file-list').focus();
      await page.keyboard.press('Shift+F10');
      await menu.waitFor();
      return false;
    }, 'the keyboard menu under a selected row');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Properties', 'the arrows move through the entries');
    await page.keyboard.press('ArrowDown');
    assert.ok(await page.evaluate(() => document.activeElement?.hasAttribute('data-color-label-id')), 'and wrap to the labels at the top');
    await page.mouse.click(1200, 780);
    await until(async () => (await menu.count()) === 0, 'the menu to close on a click elsewhere');
  });

  await check('copy from a row menu and paste from the empty area put the file in another folder', async () => {
    await rowNamed('a.txt').click();
    await rowNamed('a.txt').click({ button: 'right' });
    await entry('Copy').click();
    await toast('Copied to clipboard').waitFor();
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Archive');
    await rowNamed('old.txt').waitFor();
    // The empty area below the rows; the list may still be laying out the folder just opened,
    // so the press is repeated until the area's own menu answers it.
    const area = page.getByTestId('list-area-menu');
    await until(async () => {
      const list = await page.getByTestId('file-list').boundingBox();
      await page.mouse.click(list.x + list.width / 2, list.y + list.height - 20, { button: 'right' });
      try {
        await area.waitFor({ timeout: 1000 });
        return true;
      } catch {
        const under = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.outerHTML.slice(0, 200),
          [list.x + list.width / 2, list.y + list.height - 20]);
        console.log(`# no area menu yet; under the pointer: ${under}`);
        return false;
      }
    }, 'the empty area menu');
    assert.deepEqual(await area.locator('button.menu-entry > span.label').allTextContents(), ['New Folder', 'Paste Here']);
    await area.getByTestId('area-paste').click();
    await toast('Copied 1 file').waitFor();
    await rowNamed('a.txt').waitFor();
    assert.equal(fs.readFileSync(at('Archive/a.txt'), 'utf8'), 'Inbox/a.txt');
    assert.ok(fs.existsSync(at('Inbox/a.txt')));
    assert.deepEqual(await catalogued(at('Archive')), ['a.txt', 'old.txt']);
  });

  await check('cut with the keyboard and paste with the keyboard move the file', async () => {
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Inbox');
    await rowNamed('b.txt').click();
    await page.keyboard.press('Control+x');
    await toast('Ready to move 1 file').waitFor();
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Archive');
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    await toast('Moved 1 file').waitFor();
    await rowNamed('b.txt').waitFor();
    assert.ok(fs.existsSync(at('Archive/b.txt')) && !fs.existsSync(at('Inbox/b.txt')));
    assert.deepEqual(await catalogued(at('Archive')), ['a.txt', 'b.txt', 'old.txt']);
    assert.deepEqual(await catalogued(at('Inbox')), ['a.txt', 'c.txt', 'd.txt', 'e.txt']);
    assert.equal(await page.getByTestId('toolbar-paste').count(), 0, 'a finished move empties the clipboard');
  });

  await check('a paste that could not bring every file says so, and selects what arrived', async () => {
    for (const name of ['one.txt', 'two.txt', 'three.txt', 'Into/kept.txt']) write(at('Partial', name), name);
    await until(async () => (await catalogued(at('Partial'))).join() === 'Into,one.txt,three.txt,two.txt', 'the new folder indexed', 30000);
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Partial');
    await rowNamed('one.txt').click();
    await rowNamed('two.txt').click({ modifiers: ['Control'] });
    await rowNamed('three.txt').click({ modifiers: ['Control'] });
    await page.keyboard.press('Control+c');
    await toast('Copied 3 files').waitFor();
    fs.rmSync(at('Partial/three.txt'));
    await openFolder('Into');
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    const told = toast('Copied 2 files, some failed');
    await told.waitFor();
    if (process.env.KENDRIVEL_SCREENSHOT_DIR) {
      await page.screenshot({ path: path.join(process.env.KENDRIVEL_SCREENSHOT_DIR, 'partial-paste-chromium.png') });
    }
    assert.deepEqual(fs.readdirSync(at('Partial/Into')).sort(), ['kept.txt', 'one.txt', 'two.txt']);
    for (const name of ['one.txt', 'two.txt']) await until(async () => (await rowNamed(name).getAttribute('aria-selected')) === 'true', `${name} selected`);
    assert.equal(await page.getByTestId('toast').filter({ hasText: /^Copied 2 files$/ }).count(), 0, 'no notice of a plain success');
    await page.keyboard.press('Escape');
  });

  await check('F2 renames in place and a name in use is refused', async () => {
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Inbox');
    await rowNamed('c.txt').click();
    await page.keyboard.press('F2');
    const field = page.getByTestId('inline-rename');
    await field.waitFor();
    assert.deepEqual(await field.evaluate((e) => [e.selectionStart, e.selectionEnd]), [0, 1], 'the name without its extension is selected');
    await field.fill('d.txt');
    await field.press('Enter');
    await toast('A file named "d.txt" already exists').waitFor();
    assert.ok(fs.existsSync(at('Inbox/c.txt')));
    await rowNamed('c.txt').click({ button: 'right' });
    await entry('Rename').click();
    await page.getByTestId('inline-rename').fill('report.txt');
    await page.getByTestId('inline-rename').press('Enter');
    await toast('File renamed').waitFor();
    await rowNamed('report.txt').waitFor();
    assert.ok(fs.existsSync(at('Inbox/report.txt')) && !fs.existsSync(at('Inbox/c.txt')));
    assert.deepEqual(await catalogued(at('Inbox')), ['a.txt', 'd.txt', 'e.txt', 'report.txt']);
  });

  await check('a new folder name is checked before the folder is made', async () => {
    const list = await page.getByTestId('file-list').boundingBox();
    await page.mouse.click(list.x + list.width / 2, list.y + list.height - 20, { button: 'right' });
    await page.getByTestId('area-new-folder').click();
    const input = page.getByTestId('new-folder-input');
    await input.waitFor();
    await until(async () => (await input.evaluate((e) => e.selectionEnd - e.selectionStart)) === 'New Folder'.length, 'the name selected');
    await input.fill('a/b');
    await input.press('Enter');
    await page.getByTestId('new-folder-error').filter({ hasText: "Folder name cannot contain '/'" }).waitFor();
    await input.fill('  Reports  ');
    await page.getByTestId('new-folder-confirm').click();
    await toast('Folder created').waitFor();
    await page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'Reports' }).waitFor();
    assert.ok(fs.statSync(at('Inbox/Reports')).isDirectory());
  });

  await check('delete asks first, sends the file to the trash and selects the next row', async () => {
    await rowNamed('d.txt').click();
    await page.keyboard.press('Delete');
    const dialog = page.getByTestId('delete-confirm-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('#delete-confirm-title').textContent(), 'Delete 1 file?');
    assert.ok(await dialog.getByText('This file will be moved to the system trash.').isVisible());
    await dialog.getByTestId('delete-cancel-button').click();
    await until(async () => (await dialog.count()) === 0, 'the dialog to close');
    assert.ok(fs.existsSync(at('Inbox/d.txt')));
    await rowNamed('d.txt').click({ button: 'right' });
    await entry('Delete').click();
    await dialog.waitFor();
    await dialog.getByTestId('delete-confirm-button').focus();
    await page.keyboard.press('Enter');
    await toast('Moved 1 file to trash').waitFor();
    await until(async () => (await rowNamed('d.txt').count()) === 0, 'the row to go');
    assert.ok(!fs.existsSync(at('Inbox/d.txt')));
    assert.match(trashed(), new RegExp(`${at('Inbox/d.txt').replaceAll('/', '\\/')}$`, 'm'));
    assert.deepEqual(await catalogued(at('Inbox')), ['Reports', 'a.txt', 'e.txt', 'report.txt']);
    await page.locator('[data-testid=file-row][aria-selected=true]').filter({ hasText: 'e.txt' }).waitFor();
  });

  await check('a delete that fails halfway tells both counts and the list keeps the file left', async () => {
    execFileSync('chattr', ['+i', at('Inbox/report.txt')]);
    try {
      await rowNamed('e.txt').click();
      await rowNamed('report.txt').click({ modifiers: ['Control'] });
      await page.keyboard.press('Delete');
      await page.getByTestId('delete-confirm-dialog').getByTestId('delete-confirm-button').click();
      const outcome = toast('Moved 1 file to trash. 1 file failed.');
      await outcome.waitFor();
      await until(async () => (await rowNamed('e.txt').count()) === 0, 'the deleted row to go');
      assert.equal(await rowNamed('report.txt').count(), 1);
      assert.deepEqual(await catalogued(at('Inbox')), ['Reports', 'a.txt', 'report.txt']);
      assert.ok(fs.existsSync(at('Inbox/report.txt')));
    } finally {
      execFileSync('chattr', ['-i', at('Inbox/report.txt')]);
    }
  });

  await check('a paste into a folder that vanished is refused and changes nothing', async () => {
    await rowNamed('a.txt').click();
    await page.keyboard.press('Control+c');
    await toast('Copied 1 file').waitFor();
    await page.getByTestId('breadcrumb-root').click();
    await openFolder('Gone');
    fs.rmSync(at('Gone'), { recursive: true });
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    await until(async () => (await page.getByTestId('toast').filter({ hasText: /not found|No such|does not exist|Destination/i }).count()) > 0, 'the refusal');
    assert.ok(!fs.existsSync(at('Gone')));
    assert.deepEqual(await catalogued(at('Inbox')), ['Reports', 'a.txt', 'report.txt']);
    assert.equal(await page.getByTestId('toolbar-paste').count(), 1, 'the clipboard keeps its file');
  });

  await check('a paste in the column view goes into the folder of the focused column', async () => {
    await page.getByTestId('breadcrumb-root').click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-column').click();
    const view = page.getByTestId('column-view');
    const item = (i, name) => view.locator(`[data-testid=column][data-column-index="${i}"] [data-column-item][data-item-name="${name}"]`);
    // The watcher drops the folder the last check deleted on disk a moment later; a click lands
    // on the row under the pointer, so the column must have its final rows first.
    await until(async () => (await item(0, 'Inbox').count()) === 1 && (await item(0, 'Gone').count()) === 0, 'the root column without the vanished folder');
    await item(0, 'Inbox').click();
    await item(1, 'Reports').click();
    await view.locator('[data-testid=column][data-column-index="2"]').getByTestId('column-empty').waitFor();
    await page.keyboard.press('Control+v');
    await toast('Copied 1 file').waitFor();
    await item(2, 'a.txt').waitFor();
    assert.equal(fs.readFileSync(at('Inbox/Reports/a.txt'), 'utf8'), 'Inbox/a.txt');
    assert.ok(!fs.existsSync(at('a.txt')), 'nothing lands in the source root');
    assert.deepEqual(await catalogued(at('Inbox/Reports')), ['a.txt']);
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await openFolder('Inbox');
  });

  await check('the empty area of the column and grid views offers a new folder in the folder shown', async () => {
    // The page's own menu must replace the browser's: the event reaches the window handled.
    await page.evaluate(() => {
      window.__areaMenuHandled = [];
      window.addEventListener('contextmenu', (e) => window.__areaMenuHandled.push(e.defaultPrevented));
    });
    const rightClickBelow = async (box) => page.mouse.click(box.x + box.width / 2, box.y + box.height - 20, { button: 'right' });
    const area = page.getByTestId('list-area-menu');
    const makeFolder = async (name) => {
      assert.deepEqual(await area.locator('button.menu-entry > span.label').allTextContents(), ['New Folder', 'Paste Here']);
      await area.getByTestId('area-new-folder').click();
      await page.getByTestId('new-folder-input').fill(name);
      await page.getByTestId('new-folder-confirm').click();
      await toast('Folder created').waitFor();
    };

    await page.getByTestId('breadcrumb-root').click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-column').click();
    const view = page.getByTestId('column-view');
    const column = (i) => view.locator(`[data-testid=column][data-column-index="${i}"]`);
    const item = (i, name) => column(i).locator(`[data-column-item][data-item-name="${name}"]`);
    // The watcher drops the folder the last check deleted on disk a moment later; a click lands
    // on the row under the pointer, so the column must have its final rows first.
    await until(async () => (await item(0, 'Inbox').count()) === 1 && (await item(0, 'Gone').count()) === 0, 'the root column without the vanished folder');
    await item(0, 'Inbox').click();
    await item(1, 'Reports').click();
    await column(2).waitFor();
    // A right click below Inbox's rows focuses that column, so the folder goes into Inbox.
    await rightClickBelow(await column(1).boundingBox());
    await area.waitFor();
    await makeFolder('Drafts');
    await item(1, 'Drafts').waitFor();
    assert.ok(fs.statSync(at('Inbox/Drafts')).isDirectory());
    assert.ok(!fs.existsSync(at('Inbox/Reports/Drafts')), 'not in the column that had focus before');

    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await rowNamed('Inbox').waitFor();
    await openFolder('Inbox');
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-grid').click();
    const grid = page.getByTestId('grid-view');
    await grid.locator('[data-testid=grid-card]', { hasText: 'Drafts' }).waitFor();
    await rightClickBelow(await grid.boundingBox());
    await area.waitFor();
    await makeFolder('Sketches');
    await grid.locator('[data-testid=grid-card]', { hasText: 'Sketches' }).waitFor();
    assert.ok(fs.statSync(at('Inbox/Sketches')).isDirectory());
    assert.deepEqual(await catalogued(at('Inbox')), ['Drafts', 'Reports', 'Sketches', 'a.txt', 'report.txt']);
    assert.deepEqual(await page.evaluate(() => window.__areaMenuHandled), [true, true]);

    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await rowNamed('Sketches').waitFor();
  });

  await check('copy and paste between the two panes of the split view', async () => {
    await page.getByTestId('breadcrumb-root').click();
    await page.getByTestId('toggle-split').click();
    await pane('right').waitFor();
    await openFolder('Inbox', pane('left'));
    await openFolder('Archive', pane('right'));
    await rowNamed('report.txt', pane('left')).click();
    await page.keyboard.press('Control+c');
    await toast('Copied 1 file').waitFor();
    await rowNamed('old.txt', pane('right')).click();
    await page.keyboard.press('Control+v');
    await until(async () => (await namesIn(pane('right'))).includes('report.txt'), 'the copy in the right pane');
    assert.equal(fs.readFileSync(at('Archive/report.txt'), 'utf8'), 'Inbox/c.txt');
    assert.deepEqual(await catalogued(at('Archive')), ['a.txt', 'b.txt', 'old.txt', 'report.txt']);
    assert.ok((await namesIn(pane('left'))).includes('report.txt'));
    assert.deepEqual(errors, []);
  });
  await context.close();
});
