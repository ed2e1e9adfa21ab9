// Files and folders of network sources in Debian's Chromium, against the real executable's test
// bridge, the Apache WebDAV server and the S3 store that the test runs:
//   node tests/network_files_page.mjs <origin> <token> <local folder> <dav data folder>
//        <s3 endpoint> <s3 region> <s3 key id> <s3 secret>
// The WebDAV source "NAS" serves <dav data folder>; the S3 source "Bucket" is the bucket "media".
// Every step is checked on the page, in the catalogue, on disk and on the server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, folder, davData, s3Endpoint, s3Region, s3Key, s3Secret] = process.argv.slice(2);
if (!s3Secret) {
  throw new Error('usage: network_files_page.mjs <origin> <token> <local folder> <dav data folder> <s3 endpoint> <region> <key id> <secret>');
}
const app = bridge(origin, token);
const { core } = app;
const onDav = (name) => path.join(davData, name);
const davText = (name) => (fs.existsSync(onDav(name)) ? fs.readFileSync(onDav(name), 'utf8') : null);

// The bucket as a second S3 client sees it, with requests signed as the store demands.
const peer = createRequire(new URL('../../tests/network/s3_peer/package.json', import.meta.url));
const { SignatureV4 } = peer('@smithy/signature-v4');
const { Sha256 } = peer('@aws-crypto/sha256-js');
const signer = new SignatureV4({ service: 's3', region: s3Region, sha256: Sha256, credentials: { accessKeyId: s3Key, secretAccessKey: s3Secret } });
async function s3Get(key, query = {}) {
  const endpoint = new URL(s3Endpoint);
  const request = await signer.sign({
    method: 'GET', protocol: endpoint.protocol, hostname: endpoint.hostname, port: Number(endpoint.port),
    path: `/media/${key.split('/').map(encodeURIComponent).join('/')}`, query, headers: { host: endpoint.host },
  });
  const search = new URLSearchParams(query).toString();
  const { host: _host, ...headers } = request.headers;
  return fetch(`${s3Endpoint}${request.path}${search ? `?${search}` : ''}`, { headers });
}
// Every key of the bucket, in key order.
async function s3Keys() {
  const reply = await s3Get('', { 'list-type': '2' });
  assert.equal(reply.status, 200, 'the bucket listing');
  return [...(await reply.text()).matchAll(/<Key>([^<]*)<\/Key>/g)].map((m) => m[1]);
}
// An object's text, or null when the bucket has no such key.
async function s3Text(key) {
  const reply = await s3Get(key);
  if (reply.status === 404) return null;
  assert.equal(reply.status, 200, key);
  return reply.text();
}

await run(async (browser) => {
  const local = (await core('add_local_source', { path: folder, name: 'Desk' })).source;
  await until(async () => (await core('list_sources')).some((s) => s.id === local.id && s.fileCount >= 1), 'the folder indexed', 30000);
  const sources = await core('list_sources');
  const nas = sources.find((s) => s.name === 'NAS');
  const bucket = sources.find((s) => s.name === 'Bucket');
  const catalogued = async (source, folderPath) => {
    const listing = await core('get_folder_contents', { sourceId: source.id, folderPath, sortBy: 'name', sortDir: 'asc', showHidden: false });
    return [...listing.subfolders, ...listing.files.map((f) => f.name)].sort();
  };

  // The source's file count, in the catalogue and on its sidebar row.
  const counted = async (name, n) => {
    const text = `${n} file${n === 1 ? '' : 's'}`;
    const sidebar = page.getByTestId('sidebar-source').filter({ hasText: name }).getByTestId('source-count');
    try {
      await until(async () => (await core('list_sources')).find((s) => s.name === name).fileCount === n && (await sidebar.textContent()).startsWith(text), `${name} to count ${text}`);
    } catch (error) {
      throw new Error(`${error.message}; catalogue: ${(await core('list_sources')).find((s) => s.name === name).fileCount}, sidebar: ${await sidebar.textContent()}`);
    }
  };

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const row = (name) => page.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const namesIn = async () => (await page.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents()).sort();
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  const listed = async (names) => {
    try {
      await until(async () => (await namesIn()).join() === names.join(), `the rows ${names.join(', ')}`);
    } catch (error) {
      throw new Error(`${error.message}; listed: ${(await namesIn()).join(', ')}`);
    }
  };
  const showSource = async (name, names) => {
    await page.getByTestId('sidebar-source').filter({ hasText: name }).click();
    await listed(names);
  };
  const pick = async (name, keys) => {
    await row(name).click();
    await page.keyboard.press(keys);
  };
  const pasteHere = async () => {
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
  };
  const conflict = page.getByRole('dialog').filter({ has: page.locator('#conflict-title') });
  const answerConflict = async (button) => {
    await conflict.waitFor();
    assert.equal((await conflict.locator('#conflict-title').textContent()).trim(), 'File Already Exists');
    await conflict.getByRole('button', { name: button, exact: true }).click();
    await conflict.waitFor({ state: 'detached' });
  };
  // Network servers have no trash: the question says the items go for good.
  const confirmDelete = async (title, text) => {
    const dialog = page.getByTestId('delete-confirm-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('#delete-confirm-title').textContent(), title);
    assert.equal(await dialog.locator('.text').textContent(), text);
    await dialog.getByTestId('delete-confirm-button').click();
  };
  const newFolder = async (name) => {
    const list = await page.getByTestId('file-list').boundingBox();
    await page.mouse.click(list.x + list.width / 2, list.y + list.height - 20, { button: 'right' });
    await page.getByTestId('area-new-folder').click();
    await page.getByTestId('new-folder-input').fill(name);
    await page.getByTestId('new-folder-confirm').click();
    await toast('Folder created').waitFor();
  };

  await page.getByTestId('sidebar-source').filter({ hasText: 'Desk' }).click();
  await page.getByTestId('view-mode-trigger').click();
  await page.getByTestId('view-folder').click();

  await check('a local file copied and pasted into a WebDAV folder goes up to the server', async () => {
    await listed(['Down', 'notes.txt']);
    await pick('notes.txt', 'Control+c');
    await toast('Copied 1 file').waitFor();
    await dismissToasts();
    await showSource('NAS', ['Old Reports', 'Scratch', 'Shared', 'draft.txt', 'move-me.txt', 'obsolete.txt']);
    await row('Shared').dblclick();
    await listed(['readme.txt']);
    await pasteHere();
    await toast('Copied 1 file').waitFor();
    await listed(['notes.txt', 'readme.txt']);
    assert.equal(davText('Shared/notes.txt'), 'the local notes');
    assert.deepEqual(await catalogued(nas, '/Shared'), ['notes.txt', 'readme.txt']);
    assert.ok(fs.existsSync(path.join(folder, 'notes.txt')), 'a copy leaves the local file');
    await counted('NAS', 7);
    await dismissToasts();
  });

  await check('the same name pasted again is kept beside, replaces or is skipped as answered', async () => {
    fs.writeFileSync(onDav('Shared/notes.txt'), 'changed on the server');
    await pasteHere();
    await answerConflict('Keep Both');
    await toast('Copied 1 file').waitFor();
    await listed(['notes (2).txt', 'notes.txt', 'readme.txt']);
    assert.equal(davText('Shared/notes (2).txt'), 'the local notes');
    assert.equal(davText('Shared/notes.txt'), 'changed on the server', 'keep both leaves the file there');
    await dismissToasts();

    await pasteHere();
    await answerConflict('Replace');
    await toast('Copied 1 file').waitFor();
    await listed(['notes (2).txt', 'notes.txt', 'readme.txt']);
    assert.equal(davText('Shared/notes.txt'), 'the local notes');
    await dismissToasts();

    fs.writeFileSync(onDav('Shared/notes.txt'), 'changed once more');
    await pasteHere();
    await answerConflict('Skip');
    // The queue runs one operation at a time: the next paste asks only once the skip has ended.
    await pasteHere();
    await conflict.waitFor();
    await conflict.getByRole('button', { name: 'Cancel', exact: true }).click();
    await conflict.waitFor({ state: 'detached' });
    assert.equal(davText('Shared/notes.txt'), 'changed once more', 'a skip leaves the file there');
    assert.deepEqual(fs.readdirSync(onDav('Shared')).sort(), ['notes (2).txt', 'notes.txt', 'readme.txt']);
    assert.deepEqual(await catalogued(nas, '/Shared'), ['notes (2).txt', 'notes.txt', 'readme.txt']);
    await listed(['notes (2).txt', 'notes.txt', 'readme.txt']);
    await counted('NAS', 8);
  });

  await check('a WebDAV file cut and pasted into the S3 bucket moves there', async () => {
    await page.getByTestId('go-up').click();
    await listed(['Old Reports', 'Scratch', 'Shared', 'draft.txt', 'move-me.txt', 'obsolete.txt']);
    await pick('move-me.txt', 'Control+x');
    await toast('Ready to move 1 file').waitFor();
    await dismissToasts();
    await showSource('Bucket', ['Albums', 'Old', 'stale.txt']);
    await pasteHere();
    const ask = page.getByRole('dialog').filter({ has: page.locator('#cross-source-title') });
    await ask.waitFor();
    // The question names the source the file leaves and the one it reaches.
    assert.match(await ask.locator('p').textContent(), /^\s*You're about to move 1 file from NAS to \/ on Bucket\.\s/);
    // The kinds of storage it leaves and reaches, by their names.
    assert.match(await ask.locator('p').textContent(), /WebDAV files will be uploaded to S3 storage\.\s*$/);
    await ask.getByRole('button', { name: 'Move', exact: true }).click();
    await toast('Moved 1 file').waitFor();
    await listed(['Albums', 'Old', 'move-me.txt', 'stale.txt']);
    assert.equal(await s3Text('move-me.txt'), 'travels to S3');
    assert.equal(davText('move-me.txt'), null, 'the file left the WebDAV server');
    assert.deepEqual(await catalogued(bucket, '/'), ['Albums', 'Old', 'move-me.txt', 'stale.txt']);
    assert.deepEqual(await catalogued(nas, '/'), ['Old Reports', 'Scratch', 'Shared', 'draft.txt', 'obsolete.txt']);
    await counted('NAS', 7);
    await counted('Bucket', 6);
    await dismissToasts();
  });

  await check('an S3 folder copied and pasted into a local folder comes down whole', async () => {
    await pick('Albums', 'Control+c');
    await toast('Copied 1 folder').waitFor();
    await dismissToasts();
    await showSource('Desk', ['Down', 'notes.txt']);
    await row('Down').dblclick();
    await listed([]);
    await pasteHere();
    await toast('Copied 1 folder').waitFor();
    await listed(['Albums']);
    assert.equal(fs.readFileSync(path.join(folder, 'Down/Albums/cover.txt'), 'utf8'), 'the cover');
    assert.equal(fs.readFileSync(path.join(folder, 'Down/Albums/2024/summer.txt'), 'utf8'), 'summer photos');
    assert.deepEqual((await s3Keys()).filter((k) => k.startsWith('Albums/')), ['Albums/2024/summer.txt', 'Albums/cover.txt']);
    assert.deepEqual(await catalogued(local, path.join(folder, 'Down', 'Albums')), ['2024', 'cover.txt']);
    await counted('Desk', 3);
    await counted('Bucket', 6);
    await page.getByTestId('go-up').click();
    await dismissToasts();
  });

  await check('a WebDAV file and a WebDAV folder are renamed in place, not onto a name in use', async () => {
    await showSource('NAS', ['Old Reports', 'Scratch', 'Shared', 'draft.txt', 'obsolete.txt']);
    await pick('draft.txt', 'F2');
    await page.getByTestId('inline-rename').fill('obsolete.txt');
    await page.getByTestId('inline-rename').press('Enter');
    await toast('A file named "obsolete.txt" already exists').waitFor();
    assert.equal(davText('obsolete.txt'), 'goes away', 'a name in use on the server is refused');
    assert.equal(davText('draft.txt'), 'a draft');
    await dismissToasts();
    await pick('draft.txt', 'F2');
    await page.getByTestId('inline-rename').fill('final.txt');
    await page.getByTestId('inline-rename').press('Enter');
    await toast('File renamed').waitFor();
    await listed(['Old Reports', 'Scratch', 'Shared', 'final.txt', 'obsolete.txt']);
    assert.equal(davText('final.txt'), 'a draft');
    assert.equal(davText('draft.txt'), null);

    await pick('Old Reports', 'F2');
    await page.getByTestId('inline-rename').fill('Scratch');
    await page.getByTestId('inline-rename').press('Enter');
    await toast('A folder named "Scratch" already exists').waitFor();
    assert.equal(davText('Old Reports/q1.txt'), 'first quarter');
    assert.equal(davText('Scratch/tmp/x.txt'), 'scratch');
    await dismissToasts();
    await pick('Old Reports', 'F2');
    await page.getByTestId('inline-rename').fill('Reports 2025');
    await page.getByTestId('inline-rename').press('Enter');
    await toast('Folder renamed').waitFor();
    await listed(['Reports 2025', 'Scratch', 'Shared', 'final.txt', 'obsolete.txt']);
    assert.equal(davText('Reports 2025/q1.txt'), 'first quarter');
    assert.ok(!fs.existsSync(onDav('Old Reports')));
    assert.deepEqual(await catalogued(nas, '/'), ['Reports 2025', 'Scratch', 'Shared', 'final.txt', 'obsolete.txt']);
    assert.deepEqual(await catalogued(nas, '/Reports 2025'), ['q1.txt']);
    await dismissToasts();
  });

  await check('a new folder named in the page is made on the WebDAV server and in the bucket', async () => {
    await newFolder('Inbox');
    await listed(['Inbox', 'Reports 2025', 'Scratch', 'Shared', 'final.txt', 'obsolete.txt']);
    assert.ok(fs.statSync(onDav('Inbox')).isDirectory());
    assert.ok((await catalogued(nas, '/')).includes('Inbox'));
    await dismissToasts();

    await showSource('Bucket', ['Albums', 'Old', 'move-me.txt', 'stale.txt']);
    await newFolder('Projects');
    await listed(['Albums', 'Old', 'Projects', 'move-me.txt', 'stale.txt']);
    assert.ok((await s3Keys()).some((k) => k.startsWith('Projects/')), 'the folder in the bucket');
    assert.deepEqual(await catalogued(bucket, '/'), ['Albums', 'Old', 'Projects', 'move-me.txt', 'stale.txt']);
    await counted('Bucket', 6);
    await counted('NAS', 7);
    await dismissToasts();
  });

  await check('a file and a folder of the bucket are deleted after the confirmation', async () => {
    await pick('stale.txt', 'Delete');
    await confirmDelete('Delete 1 file?', 'This file will be deleted permanently. This cannot be undone.');
    await toast('Deleted 1 file permanently').waitFor();
    await listed(['Albums', 'Old', 'Projects', 'move-me.txt']);
    await dismissToasts();
    await pick('Old', 'Delete');
    await confirmDelete('Delete folder "Old"?', 'This folder and all its contents will be deleted permanently. This cannot be undone.');
    await toast('Folder deleted permanently').waitFor();
    await listed(['Albums', 'Projects', 'move-me.txt']);
    const keys = await s3Keys();
    assert.ok(!keys.includes('stale.txt') && !keys.some((k) => k.startsWith('Old/')), keys.join(', '));
    assert.deepEqual(await catalogued(bucket, '/'), ['Albums', 'Projects', 'move-me.txt']);
    await counted('Bucket', 3);
    await dismissToasts();
  });

  await check('a file and a folder of the WebDAV server are deleted after the confirmation', async () => {
    await showSource('NAS', ['Inbox', 'Reports 2025', 'Scratch', 'Shared', 'final.txt', 'obsolete.txt']);
    await pick('obsolete.txt', 'Delete');
    await confirmDelete('Delete 1 file?', 'This file will be deleted permanently. This cannot be undone.');
    await toast('Deleted 1 file permanently').waitFor();
    await listed(['Inbox', 'Reports 2025', 'Scratch', 'Shared', 'final.txt']);
    await dismissToasts();
    await pick('Scratch', 'Delete');
    await confirmDelete('Delete folder "Scratch"?', 'This folder and all its contents will be deleted permanently. This cannot be undone.');
    await toast('Folder deleted permanently').waitFor();
    await listed(['Inbox', 'Reports 2025', 'Shared', 'final.txt']);
    assert.ok(!fs.existsSync(onDav('obsolete.txt')) && !fs.existsSync(onDav('Scratch')));
    assert.deepEqual(await catalogued(nas, '/'), ['Inbox', 'Reports 2025', 'Shared', 'final.txt']);
    await counted('NAS', 5);
  });

  await check('a sync of the WebDAV server counts only what changed', async () => {
    // A first sync brings the rows that the file operations wrote up to the server's times.
    const synced = async () => {
      const before = (await core('list_sources')).find((s) => s.id === nas.id).lastSyncedAt;
      // The time of a sync is kept in whole seconds: one that ends in the second of the last
      // would look as if it never ran.
      await until(async () => Math.floor(Date.now() / 1000) > before, 'the next second');
      await core('sync_source', { id: nas.id });
      await until(async () => {
        const now = (await core('list_sources')).find((s) => s.id === nas.id);
        return now.syncStatus === 'idle' && now.lastSyncedAt !== before;
      }, 'the sync of NAS', 30000);
    };
    await synced();
    await dismissToasts();
    fs.writeFileSync(onDav('fresh.txt'), 'new on the server');
    await synced();
    const told = page.getByTestId('toast').filter({ hasText: 'Sync complete:' });
    await told.first().waitFor({ timeout: 30000 });
    assert.equal((await told.first().innerText()).trim(), 'Sync complete: 1 added, 0 updated, 0 deleted');
    await row('fresh.txt').waitFor();
    await dismissToasts();
  });

  await check('a WebDAV file and folder offer what a network item can do, and no web link', async () => {
    for (const [name, menuClass, offered] of [['final.txt', '.file-context-menu', 'Open'], ['Shared', '.folder-context-menu', 'New Folder']]) {
      await row(name).click({ button: 'right' });
      const menu = page.locator(menuClass);
      await menu.waitFor();
      const entries = await menu.getByRole('menuitem').allTextContents();
      assert.ok(entries.some((e) => e.startsWith(offered)) && entries.some((e) => e.startsWith('Delete')), `${name}: ${entries.join(', ')}`);
      assert.ok(!entries.some((e) => e.includes('Open in Browser') || e.includes('Copy Link')), `${name}: ${entries.join(', ')}`);
      if (process.env.KENDRIVEL_SCREENSHOT_DIR) await page.screenshot({ path: path.join(process.env.KENDRIVEL_SCREENSHOT_DIR, `network-${name}-menu-chromium.png`) });
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    }
  });

  await check('the source filter lists a local and a WebDAV source together, and their files are selected together', async () => {
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-flat').click();
    await page.getByTestId('source-filter-trigger').click();
    const panel = page.getByTestId('source-filter-panel');
    assert.deepEqual(await panel.locator('h4').allTextContents(), ['Local Sources', 'Network Sources']);
    await panel.locator('[data-source-name="Desk"]').click();
    await panel.locator('[data-source-name="NAS"]').click();
    await page.keyboard.press('Escape');
    const desk = (await core('get_files', { sourceId: local.id, limit: 100, offset: 0, sortBy: 'name', sortDir: 'asc', showHidden: false })).map((f) => f.name);
    const nasEntries = await core('get_files', { sourceId: nas.id, limit: 100, offset: 0, sortBy: 'name', sortDir: 'asc', showHidden: false });
    const nasFiles = nasEntries.map((f) => f.name);
    assert.ok(desk.length > 0 && nasFiles.length > 0, `${desk} | ${nasFiles}`);
    let shown = [];
    await until(async () => {
      shown = await namesIn();
      return [...desk, ...nasFiles].every((name) => shown.includes(name));
    }, 'the files of both sources listed').catch((error) => {
      throw new Error(`${error.message}: listed ${shown.join(', ')}; Desk ${desk.join(', ')}; NAS ${nasFiles.join(', ')}`);
    });
    // Among the local files a server's file says which source holds it.
    assert.equal(await row(nasFiles[0]).first().locator('.sub').textContent(), `NAS › ${nasEntries[0].path}`);
    assert.ok((await row(desk[0]).first().locator('.sub').textContent()).startsWith(folder), 'a local file shows its own path');
    await row(nasFiles[0]).click();
    await page.keyboard.press('Control+a');
    await until(async () => (await page.getByTestId('toolbar-count').textContent()).trim() === `${desk.length + nasFiles.length} selected`, 'both sources selected');
    assert.deepEqual(errors, []);
  });
});
