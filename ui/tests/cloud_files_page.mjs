// Copying files between a local folder and a OneDrive account in Debian's Chromium, against the
// real executable's test bridge and the fake Graph service, and previewing a Word document
// that lives only in the cloud:
//   node tests/cloud_files_page.mjs <bridge origin> <token> <local folder> <graph base url> <graph token>
// The OneDrive source holds /Inbox and /report.docx (a copy of <local folder>/../report.docx);
// every step is checked on the page, in the catalogue, on disk and at the provider.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, runFromPalette, until } from './harness.mjs';

const [origin, token, folder, graphBase, graphToken] = process.argv.slice(2);
if (!origin || !token || !folder || !graphBase || !graphToken) {
  throw new Error('usage: cloud_files_page.mjs <origin> <token> <local folder> <graph base url> <graph token>');
}
const app = bridge(origin, token);
const { core } = app;
const report = fs.readFileSync(path.join(folder, '..', 'report.docx'));

// What the provider holds at a path of the drive: the file's bytes, or null when nothing is there.
async function atProvider(drivePath) {
  const reply = await fetch(`${graphBase}/me/drive/root:${encodeURI(drivePath)}:/content`, {
    headers: { Authorization: `Bearer ${graphToken}` },
  });
  if (reply.status === 404) return null;
  assert.equal(reply.status, 200, `${drivePath} at the provider`);
  return Buffer.from(await reply.arrayBuffer());
}

await run(async (browser) => {
  const local = (await core('add_local_source', { path: folder, name: 'Desk' })).source;
  await until(async () => (await core('list_sources')).some((s) => s.id === local.id && s.fileCount >= 2), 'the folder indexed', 30000);
  const onedrive = (await core('list_sources')).find((s) => s.type === 'cloud' && s.provider === 'onedrive');
  const catalogued = async (source, folderPath) => {
    const listing = await core('get_folder_contents', { sourceId: source.id, folderPath, sortBy: 'name', sortDir: 'asc', showHidden: false });
    return [...listing.subfolders, ...listing.files.map((f) => f.name)].sort();
  };

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The syncs the page asks for and the account's change announcements, as its channel carries them.
  const syncRequests = [];
  let lastChange = 0;
  const { page, errors } = await openPage(context, app, async (tab) => {
    tab.on('websocket', (socket) => {
      socket.on('framesent', ({ payload }) => {
        if (String(payload).includes('"command":"sync_source"')) syncRequests.push(Date.now());
      });
      socket.on('framereceived', ({ payload }) => {
        if (String(payload).includes('"cloud-files-changed"')) lastChange = Date.now();
      });
    });
  });
  // The account is quiet: no change announced for two of the page's settling times, and no run going.
  const quiet = async () => {
    const source = (await core('list_sources')).find((s) => s.id === onedrive.id);
    return source.syncStatus === 'idle' && Date.now() - lastChange > 2000;
  };
  page.setDefaultTimeout(15000);
  const left = page.getByTestId('pane-left');
  const right = page.getByTestId('pane-right');
  const row = (name, scope = page) => scope.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const namesIn = async (scope) => (await scope.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents()).sort();
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  const showSource = async (name) => {
    await page.getByTestId('sidebar-source').filter({ hasText: name }).click();
  };
  const listed = async (scope, names) => {
    try {
      await until(async () => (await namesIn(scope)).join() === names.join(), `the rows ${names.join(', ')}`);
    } catch (error) {
      throw new Error(`${error.message}; listed: ${(await namesIn(scope)).join(', ')}`);
    }
  };

  await check('a local file copied and pasted into the OneDrive source goes up and is listed', async () => {
    await showSource('Desk');
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
    await listed(page, ['Down', 'notes.txt', 'plan.txt']);
    await row('notes.txt').click();
    await page.keyboard.press('Control+c');
    await toast('Copied 1 file').waitFor();
    await dismissToasts();
    await showSource('OneDrive');
    await listed(page, ['Inbox', 'report.docx']);
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    await toast('Copied 1 file').waitFor();
    await listed(page, ['Inbox', 'notes.txt', 'report.docx']);
    assert.equal(String(await atProvider('/notes.txt')), 'the notes');
    assert.ok(fs.existsSync(path.join(folder, 'notes.txt')), 'a copy leaves the local file');
    assert.deepEqual(await catalogued(onedrive, '/'), ['Inbox', 'notes.txt', 'report.docx']);
    await dismissToasts();
  });

  await check('a OneDrive file copied and pasted into a local folder comes down whole', async () => {
    await page.keyboard.press('Control+Shift+S');
    await right.locator('[data-testid=file-row]').first().waitFor();
    await showSource('Desk');
    await listed(left, ['Down', 'notes.txt', 'plan.txt']);
    await right.getByTestId('file-list').click({ position: { x: 200, y: 300 } });
    await showSource('OneDrive');
    await listed(right, ['Inbox', 'notes.txt', 'report.docx']);
    // The first click in the other pane may only make it active; a second one selects the row.
    await row('report.docx', right).click();
    await page.waitForTimeout(500);
    if ((await row('report.docx', right).getAttribute('aria-selected')) !== 'true') await row('report.docx', right).click();
    assert.equal(await row('report.docx', right).getAttribute('aria-selected'), 'true');
    await page.keyboard.press('Control+c');
    await toast('Copied 1 file').waitFor();
    await dismissToasts();
    await left.getByTestId('file-list').click({ position: { x: 200, y: 300 } });
    await showSource('Desk');
    await row('Down', left).dblclick();
    await listed(left, []);
    await left.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    await toast('Copied 1 file').waitFor();
    await listed(left, ['report.docx']);
    assert.ok(fs.readFileSync(path.join(folder, 'Down', 'report.docx')).equals(report), 'the same bytes on disk');
    assert.ok((await atProvider('/report.docx')).equals(report), 'the cloud file stays');
    assert.deepEqual(await catalogued(local, path.join(folder, 'Down')), ['report.docx']);
    await page.keyboard.press('Control+Shift+S');
    await right.waitFor({ state: 'detached' });
    await dismissToasts();
  });

  await check('a local file pasted inside a OneDrive folder lands in that folder', async () => {
    // The local folder "Down" is still open, with the document that came down.
    await listed(page, ['report.docx']);
    await row('report.docx').click();
    await page.keyboard.press('Control+c');
    await toast('Copied 1 file').waitFor();
    await dismissToasts();
    await showSource('OneDrive');
    await row('Inbox').dblclick();
    await listed(page, []);
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
    await toast('Copied 1 file').waitFor();
    await listed(page, ['report.docx']);
    assert.ok((await atProvider('/Inbox/report.docx')).equals(report), 'the document in the folder');
    assert.deepEqual(await catalogued(onedrive, '/Inbox'), ['report.docx']);
    await dismissToasts();
    await page.getByTestId('go-up').click();
    await listed(page, ['Inbox', 'notes.txt', 'report.docx']);
  });

  await check('the preview of a OneDrive Word document shows its text', async () => {
    await showSource('OneDrive');
    await listed(page, ['Inbox', 'notes.txt', 'report.docx']);
    await row('report.docx').click({ button: 'right' });
    await page.locator('.context-menu-container button.menu-entry', { has: page.getByText('Preview', { exact: true }) }).click();
    const pane = page.getByTestId('preview-pane');
    await pane.waitFor();
    await row('report.docx').click();
    await pane.getByText('Quarterly figures for the northern region').waitFor();
    await pane.getByText('Sales rose by a third').waitFor();
    assert.deepEqual(errors, []);
  });

  await check('a batch rename in OneDrive asks for one sync and shows no failure of one', async () => {
    await until(quiet, 'the syncs of the earlier copies to end', 30000);
    await dismissToasts();
    const before = (await core('list_sources')).find((s) => s.id === onedrive.id).lastSyncedAt;
    // The time of a sync is kept in whole seconds: a run in the second of the last would not show.
    await until(async () => Math.floor(Date.now() / 1000) > (before ?? 0), 'the next second');
    await row('notes.txt').click();
    await row('report.docx').click({ modifiers: ['Control'] });
    await runFromPalette(page, 'batch rename', 'Batch Rename');
    const dialog = page.getByTestId('batch-rename-dialog');
    await dialog.getByText('2 files').waitFor();
    await dialog.getByPlaceholder('Search text...').fill('t');
    await dialog.getByPlaceholder('Replacement...').fill('T');
    await dialog.getByTestId('rename-changes').filter({ hasText: '2 changes' }).waitFor();
    syncRequests.length = 0;
    await dialog.getByTestId('apply-rename').click();
    await toast('Renamed 2 files').waitFor();
    await until(async () => {
      const now = (await core('list_sources')).find((s) => s.id === onedrive.id);
      return syncRequests.length > 0 && now.lastSyncedAt !== before && (await quiet());
    }, 'the sync that follows the renames', 30000);
    assert.equal(syncRequests.length, 1, 'one sync for the two renames');
    const texts = await page.getByTestId('toast').allInnerTexts();
    assert.ok(!texts.some((t) => t.includes('Failed to sync')), texts.join(' | '));
    assert.ok(texts.filter((t) => t.startsWith('Sync complete')).length <= 1, texts.join(' | '));
    assert.ok(texts.some((t) => t.startsWith('Renamed 2 files')), texts.join(' | '));
    assert.deepEqual(errors, []);
  });
});
