// Every action of the rows' menus, keys and double-click on every kind of row, in Debian's
// Chromium against the real executable's test bridge, one app and one set of servers for the
// whole table:
//   node tests/action_matrix_page.mjs <origin> <token> <local folder> <dav data folder>
//        <record of the default application> <record of the file manager> <network JSON>
// The sources are "Home" (the local folder, added here), "OneDrive" and "Dropbox" (connected
// accounts on the fakes), "NAS" (WebDAV) and "Bucket" (S3), both added here. Each starts with the
// same names (notes.txt, Docs/inside.txt, Old/, bundle.zip ...), each file's text naming its source.
// A case is a kind of row and an action; it expects the action to work as a user sees it (the
// opened or shared file holds the server's bytes, the preview shows what the server holds now,
// the change is on the server) or not to be offered at all. The closing table gives each outcome.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { bridge, check, openByDoubleClick, openPage, run, until } from './harness.mjs';

const [origin, token, homeFolder, davData, openedRecord, shownRecord, networkJson] = process.argv.slice(2);
if (!networkJson) {
  throw new Error('usage: action_matrix_page.mjs <origin> <token> <local folder> <dav data folder> <opened record> <shown record> <network JSON>');
}
const net = JSON.parse(networkJson);
const app = bridge(origin, token);
const { core } = app;

// ---- What each source holds, read and written as another client of its server would ----

const peer = createRequire(new URL('../../tests/network/s3_peer/package.json', import.meta.url));
const { SignatureV4 } = peer('@smithy/signature-v4');
const { Sha256 } = peer('@aws-crypto/sha256-js');
const signer = new SignatureV4({ service: 's3', region: net.s3Region, sha256: Sha256, credentials: { accessKeyId: net.s3Key, secretAccessKey: net.s3Secret } });
// The signer escapes the path and query itself; the address sent carries them escaped the same way.
async function s3Request(method, key, { query = {}, body } = {}) {
  const endpoint = new URL(net.s3Endpoint);
  const request = await signer.sign({
    method, protocol: endpoint.protocol, hostname: endpoint.hostname, port: Number(endpoint.port),
    path: `/media/${key}`, query, body, headers: { host: endpoint.host },
  });
  const search = Object.entries(query).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
  const { host: _host, ...headers } = request.headers;
  const address = `/media/${key.split('/').map(encodeURIComponent).join('/')}`;
  return fetch(`${net.s3Endpoint}${address}${search ? `?${search}` : ''}`, { method, headers, body });
}
const cloudAuth = { Authorization: `Bearer ${net.cloudToken}` };
const graphItem = (p) => `${net.graph}/me/drive/root:${p.split('/').map(encodeURIComponent).join('/')}:`;
// Dropbox-API-Arg is ASCII: every other character as \uXXXX.
const dropboxArg = (value) => JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);

// Each server's text of a file (null when it has none), a folder's presence, and a write.
const servers = {
  local: {
    text: (p) => (fs.existsSync(path.join(homeFolder, p)) ? fs.readFileSync(path.join(homeFolder, p), 'utf8') : null),
    hasFolder: async (p) => fs.existsSync(path.join(homeFolder, p)) && fs.statSync(path.join(homeFolder, p)).isDirectory(),
    write: async (p, text) => fs.writeFileSync(path.join(homeFolder, p), text),
  },
  webdav: {
    text: (p) => (fs.existsSync(path.join(davData, p)) ? fs.readFileSync(path.join(davData, p), 'utf8') : null),
    hasFolder: async (p) => fs.existsSync(path.join(davData, p)) && fs.statSync(path.join(davData, p)).isDirectory(),
    write: async (p, text) => fs.writeFileSync(path.join(davData, p), text),
  },
  s3: {
    text: async (p) => {
      const reply = await s3Request('GET', p);
      if (reply.status === 404) return null;
      assert.equal(reply.status, 200, p);
      return reply.text();
    },
    hasFolder: async (p) => {
      const reply = await s3Request('GET', '', { query: { 'list-type': '2', prefix: `${p}/`, 'max-keys': '1' } });
      return /<Key>/.test(await reply.text());
    },
    write: async (p, text) => assert.equal((await s3Request('PUT', p, { body: text })).status, 200),
  },
  onedrive: {
    text: async (p) => {
      const reply = await fetch(`${graphItem(`/${p}`)}/content`, { headers: cloudAuth });
      return reply.status === 404 ? null : reply.text();
    },
    hasFolder: async (p) => (await fetch(graphItem(`/${p}`), { headers: cloudAuth })).status === 200,
    write: async (p, text) => {
      const reply = await fetch(`${graphItem(`/${p}`)}/content`, { method: 'PUT', headers: cloudAuth, body: text });
      assert.ok(reply.ok, `OneDrive upload ${reply.status}`);
    },
  },
  dropbox: {
    text: async (p) => {
      const reply = await fetch(`${net.dropbox}/files/download`, { method: 'POST', headers: { ...cloudAuth, 'Dropbox-API-Arg': dropboxArg({ path: `/${p}` }) } });
      return reply.status === 409 ? null : reply.text();
    },
    hasFolder: async (p) => {
      const reply = await fetch(`${net.dropbox}/files/get_metadata`, { method: 'POST', headers: { ...cloudAuth, 'Content-Type': 'application/json' }, body: JSON.stringify({ path: `/${p}` }) });
      return reply.status === 200 && (await reply.json())['.tag'] === 'folder';
    },
    write: async (p, text) => {
      const reply = await fetch(`${net.dropbox}/files/upload`, {
        method: 'POST',
        headers: { ...cloudAuth, 'Content-Type': 'application/octet-stream', 'Dropbox-API-Arg': dropboxArg({ path: `/${p}`, mode: 'overwrite' }) },
        body: text,
      });
      assert.ok(reply.ok, `Dropbox upload ${reply.status}`);
    },
  },
};

// ---- The kinds of source and of row, and what each action is expected to do there ----

const KINDS = [
  { id: 'local', label: 'local', source: 'Home', owner: 'Home' },
  { id: 'onedrive', label: 'OneDrive', source: 'OneDrive', owner: 'OneDrive', cloud: true },
  { id: 'dropbox', label: 'Dropbox', source: 'Dropbox', owner: 'Dropbox', cloud: true },
  { id: 'webdav', label: 'WebDAV', source: 'NAS', owner: 'NAS', network: true },
  { id: 's3', label: 'S3', source: 'Bucket', owner: 'Bucket', network: true },
];
const next = (kind) => KINDS[(KINDS.indexOf(kind) + 1) % KINDS.length];
const previous = (kind) => KINDS[(KINDS.indexOf(kind) + KINDS.length - 1) % KINDS.length];

const ACTIONS = ['open', 'share', 'reveal', 'preview', 'preview after change', 'preview picture/PDF', 'copy', 'cut', 'paste here',
  'rename', 'batch rename + undo', 'delete', 'new folder', 'tag', 'label', 'open in browser', 'copy link'];
// The menu entry of an action, where it has one: its absence is what "not offered" means.
const ENTRY = {
  open: 'Open File', share: 'Share', reveal: 'Reveal in File Manager', preview: 'Preview', copy: 'Copy', cut: 'Cut',
  rename: 'Rename', delete: 'Delete', 'new folder': 'New Folder', tag: 'Tags...', 'open in browser': 'Open in Browser', 'copy link': 'Copy Link',
};
const WORKS = 'works';
const NOT_OFFERED = 'not offered';
const NA = '—';

// kind x action -> expected outcome. Only a local file has a place on this disk to reveal; a
// network or cloud file is opened and shared as a downloaded copy; web links belong to the clouds.
function expected(row, action) {
  const { kind, shape } = row;
  const remote = Boolean(kind.cloud || kind.network);
  if (shape === 'member') {
    if (['open', 'share', 'preview'].includes(action)) return WORKS;
    if (action === 'reveal') return remote ? NOT_OFFERED : WORKS;
    if (['preview after change', 'preview picture/PDF', 'tag', 'paste here', 'batch rename + undo'].includes(action)) return NA;
    return NOT_OFFERED;
  }
  if (action === 'reveal') return remote ? NOT_OFFERED : WORKS;
  if (action === 'open in browser' || action === 'copy link') return kind.cloud ? WORKS : NOT_OFFERED;
  if (shape === 'folder') {
    if (['open', 'copy', 'cut', 'paste here', 'rename', 'delete', 'new folder'].includes(action)) return WORKS;
    if (['share', 'tag', 'label'].includes(action)) return NOT_OFFERED;
    return NA;
  }
  if (action === 'new folder') return NOT_OFFERED;
  if (action === 'paste here') return NA;
  if (action === 'preview picture/PDF') return kind.network ? WORKS : NA;
  return WORKS;
}


const ROWS = [
  ...KINDS.flatMap((kind) => [{ kind, shape: 'file', name: `${kind.label} file` }, { kind, shape: 'folder', name: `${kind.label} folder` }]),
  { kind: KINDS[0], shape: 'member', name: 'local zip member' },
  { kind: KINDS[3], shape: 'member', name: 'WebDAV zip member' },
];
const outcomes = new Map(); // "<row>|<action>" -> text
const cellKey = (row, action) => `${row.name}|${action}`;

// ---- The page ----

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  // Every notice the page shows is kept, in order, for the message of a case that fails.
  const { page, errors } = await openPage(context, app, (tab) =>
    tab.addInitScript(() => {
      window.kendrivelNotices = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node.nodeType !== 1) continue;
            const notices = node.matches('[data-testid=toast]') ? [node] : [...node.querySelectorAll('[data-testid=toast]')];
            for (const notice of notices) requestAnimationFrame(() => window.kendrivelNotices.push(notice.textContent.replace(/\s+/g, ' ').trim()));
          }
        }
      }).observe(document, { childList: true, subtree: true });
    }),
  );
  page.setDefaultTimeout(20000);

  const row = (name) => page.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const namesIn = async () => (await page.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents()).sort();
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click().catch(() => {});
  };
  const menu = page.locator('.context-menu-container');
  const menuEntries = async (name) => {
    await row(name).click({ button: 'right' });
    await menu.waitFor();
    const entries = (await menu.locator('button.menu-entry > span.label').allTextContents()).map((e) => e.replace(/\s+/g, ' ').trim());
    const labels = await menu.getByTestId('color-label-section').count();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    return { entries, labels: labels > 0 };
  };
  const fromMenu = async (name, entry) => {
    await row(name).click({ button: 'right' });
    await menu.locator('button.menu-entry', { has: page.getByText(entry, { exact: true }) }).click();
  };
  const sourceIdOf = async (name) => (await core('list_sources')).find((s) => s.name === name).id;
  const showSource = async (kind, folder = null) => {
    await page.keyboard.press('Escape');
    await page.getByTestId('sidebar-source').filter({ hasText: kind.source }).click();
    // The source already shown stays in its folder when picked again: its root is asked for.
    const home = page.getByTestId('breadcrumb-root');
    await until(async () => {
      if (await row(`${kind.owner}.txt`).isVisible()) return true;
      if (await home.isVisible()) await home.click().catch(() => {});
      return false;
    }, `the root of ${kind.source}`);
    if (folder) await openFolder(folder);
  };
  // Opens a folder of the list and waits until the list is that folder's.
  async function openFolder(name) {
    await openByDoubleClick(row(name), page.locator('[data-testid=breadcrumb-segment].last', { hasText: name }), `the folder ${name}`);
    await until(async () => !(await namesIn()).some((n) => KINDS.some((k) => n === `${k.owner}.txt`)), `the rows of ${name}`);
  }
  const pasteHere = async () => {
    await page.getByTestId('file-list').focus();
    await page.keyboard.press('Control+v');
  };
  // A move between two sources asks first.
  const confirmCrossSource = async () => {
    const ask = page.getByRole('dialog').filter({ has: page.locator('#cross-source-title') });
    await ask.getByRole('button', { name: 'Move', exact: true }).click();
    await ask.waitFor({ state: 'detached' });
  };
  // Copy or cut with the keys: the clipboard's notice is let go before the paste tells its own.
  const clip = async (name, keys) => {
    await row(name).click();
    await page.keyboard.press(keys);
    await page.getByTestId('toast').first().waitFor();
    await dismissToasts();
  };
  const linesOf = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '') : []);
  // The next line the recorder writes after `before` lines, waiting for it.
  const nextRecord = async (file, before, what) => {
    await until(async () => linesOf(file).length > before, what, 20000);
    return linesOf(file)[before];
  };
  // The recorder is handed a path or a file address.
  const localPathOf = (uri) => (uri.startsWith('/') ? uri : decodeURIComponent(new URL(uri).pathname));
  const sync = async (kind) => {
    const id = await sourceIdOf(kind.source);
    const before = (await core('list_sources')).find((s) => s.id === id).lastSyncedAt;
    await until(async () => Math.floor(Date.now() / 1000) > (before ?? 0), 'the next second');
    await core('sync_source', { id });
    await until(async () => {
      const now = (await core('list_sources')).find((s) => s.id === id);
      return now.syncStatus === 'idle' && now.lastSyncedAt !== before;
    }, `the sync of ${kind.source}`, 60000);
  };
  const previewPane = page.getByTestId('preview-pane');
  const showPreview = async () => {
    if (!(await previewPane.isVisible())) await page.getByTestId('toggle-preview').click();
    await previewPane.waitFor();
  };
  const hidePreview = async () => {
    if (await previewPane.isVisible()) await page.getByTestId('toggle-preview').click();
  };

  // One case: the expected outcome is decided by the table, the body shows that it holds.
  const offered = new Map(); // row name -> { entries, labels }
  const isOffered = (r, action) => {
    const menuOf = offered.get(r.name);
    if (action === 'label') return menuOf.labels;
    if (action === 'batch rename + undo') return null;
    const entry = ENTRY[action];
    if (!entry) return null;
    if (entry === 'Open File' && r.shape === 'folder') return null;
    return menuOf.entries.some((e) => e === entry || e.startsWith(`${entry}(`));
  };
  async function cell(r, action, body = async () => {}) {
    const want = expected(r, action);
    if (want === NA) return;
    let outcome = want;
    const passed = await check(`${r.name} × ${action}: ${want}`, async () => {
      const shown = isOffered(r, action);
      if (want === NOT_OFFERED) {
        if (shown === null) throw new Error(`no menu entry decides whether "${action}" is offered`);
        assert.equal(shown, false, `"${ENTRY[action] ?? action}" is offered on a ${r.name}`);
        return;
      }
      if (shown === false) throw new Error(`"${ENTRY[action] ?? action}" is not offered on a ${r.name}`);
      await page.evaluate(() => (window.kendrivelNotices = []));
      try {
        await body();
      } catch (error) {
        // What the user was told says most about a failure.
        const told = await page.evaluate(() => window.kendrivelNotices);
        const notices = `notices: ${told.length > 0 ? told.map((t) => `"${t}"`).join(', ') : 'none'}`;
        if (error instanceof Error) error.stack = `${error.message.split('\n')[0]}; ${notices}\n${error.stack}`;
        throw error;
      } finally {
        await page.keyboard.press('Escape');
      }
    }).catch(() => false);
    if (!passed) outcome = want === NOT_OFFERED ? 'FAILED: offered' : 'FAILED';
    outcomes.set(cellKey(r, action), outcome);
    await dismissToasts();
  }

  // ---- The sources ----

  await check('the five sources are catalogued', async () => {
    await core('add_local_source', { path: homeFolder, name: 'Home' });
    await core('add_network_source', { protocol: 'webdav', config: net.webdav.config, secrets: net.webdav.secrets, name: 'NAS' });
    await core('add_network_source', { protocol: 's3', config: net.s3.config, secrets: net.s3.secrets, name: 'Bucket' });
    for (const kind of KINDS.filter((k) => k.cloud)) await sync(kind);
    await until(async () => {
      const sources = await core('list_sources');
      return KINDS.every((k) => sources.some((s) => s.name === k.source && s.fileCount >= 15 && (s.syncStatus ?? 'idle') === 'idle'));
    }, 'every source counted', 60000);
    if ((await core('get_color_labels')).length === 0) await core('create_color_label', { name: 'Urgent', colorKey: 'red' });
    await page.reload();
    await page.getByTestId('sidebar-source').filter({ hasText: 'Bucket' }).waitFor();
    await page.getByTestId('sidebar-source').filter({ hasText: 'Home' }).click();
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-folder').click();
  });

  // ---- Each kind's rows, in place ----

  for (const kind of KINDS) {
    const file = ROWS.find((r) => r.kind === kind && r.shape === 'file');
    const folder = ROWS.find((r) => r.kind === kind && r.shape === 'folder');
    const server = servers[kind.id];
    await showSource(kind);
    offered.set(file.name, await menuEntries('notes.txt'));
    offered.set(folder.name, await menuEntries('Docs'));
    console.log(`# ${file.name} menu: ${offered.get(file.name).entries.join(', ')}`);
    console.log(`# ${folder.name} menu: ${offered.get(folder.name).entries.join(', ')}`);

    await cell(file, 'open', async () => {
      const before = linesOf(openedRecord).length;
      await row('notes.txt').dblclick();
      const opened = await nextRecord(openedRecord, before, 'the default application to open the file');
      assert.equal(fs.readFileSync(localPathOf(opened), 'utf8'), await server.text('notes.txt'), `the opened ${opened}`);
    });
    await cell(file, 'share', async () => {
      const before = linesOf(openedRecord).length;
      await fromMenu('share-me.txt', 'Share');
      const mail = await nextRecord(openedRecord, before, 'the mail program to start');
      assert.match(mail, /^mailto:\?attach=/);
      const attached = localPathOf(decodeURIComponent(mail.slice('mailto:?attach='.length)));
      assert.equal(fs.readFileSync(attached, 'utf8'), await server.text('share-me.txt'), `the attached ${attached}`);
    });
    await cell(file, 'reveal', async () => {
      const before = linesOf(shownRecord).length;
      await fromMenu('notes.txt', 'Reveal in File Manager');
      assert.equal(localPathOf(await nextRecord(shownRecord, before, 'the file manager to show the file')), path.join(homeFolder, 'notes.txt'));
    });
    await cell(file, 'preview', async () => {
      await row('change-me.txt').click();
      await showPreview();
      await previewPane.getByText(await server.text('change-me.txt')).waitFor();
    });
    await cell(file, 'preview picture/PDF', async () => {
      await showPreview();
      await row('photo.png').click();
      const picture = previewPane.getByTestId('image-view').locator('img');
      await until(async () => (await picture.count()) > 0 && (await picture.evaluate((img) => img.complete && img.naturalWidth)) === 40, 'the picture drawn at its size');
      await row('paper.pdf').click();
      await previewPane.getByTestId('pdf-count').filter({ hasText: '1 page' }).waitFor();
      assert.equal(await previewPane.getByTestId('pdf-page').count(), 1);
      assert.equal(await previewPane.getByTestId('pdf-error').count(), 0);
    });
    await hidePreview();
    await cell(file, 'tag', async () => {
      await fromMenu('tag-me.txt', 'Tags...');
      await page.getByTestId('tag-picker-input').fill(`On ${kind.label}`);
      await page.getByTestId('tag-picker-create').waitFor();
      await page.keyboard.press('Enter');
      const id = (await core('get_folder_contents', { sourceId: await sourceIdOf(kind.source), folderPath: kind.id === 'local' ? homeFolder : '/', sortBy: 'name', sortDir: 'asc', showHidden: false })).files.find((f) => f.name === 'tag-me.txt').id;
      await until(async () => JSON.stringify(await core('get_file_tags', { fileIds: [id] })).includes(`On ${kind.label}`), 'the tag on the file');
    });
    await cell(file, 'label', async () => {
      await row('label-me.txt').click({ button: 'right' });
      await menu.locator('[data-color-label-id]').first().click();
      await row('label-me.txt').getByTestId('label-dot').waitFor();
    });
    await cell(file, 'open in browser', async () => {
      const before = linesOf(openedRecord).length;
      await fromMenu('notes.txt', 'Open in Browser');
      assert.match(await nextRecord(openedRecord, before, 'the browser to open the link'), /^https:\/\//);
    });
    await cell(file, 'copy link', async () => {
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await fromMenu('notes.txt', 'Copy Link');
      await toast('Link copied to clipboard').waitFor();
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^https:\/\//);
    });
    await cell(file, 'rename', async () => {
      await row('rename-me.txt').click();
      await page.keyboard.press('F2');
      await page.getByTestId('inline-rename').fill('renamed.txt');
      await page.getByTestId('inline-rename').press('Enter');
      await toast('File renamed').waitFor();
      await row('renamed.txt').waitFor();
      await until(async () => (await server.text('renamed.txt')) === `rename-me.txt of ${kind.owner}` && (await server.text('rename-me.txt')) === null, 'the new name on the server');
    });
    await cell(file, 'batch rename + undo', async () => {
      await row('batch one.txt').click();
      await row('batch two.txt').click({ modifiers: ['Control'] });
      await fromMenu('batch two.txt', 'Batch Rename (2)...');
      const dialog = page.getByTestId('batch-rename-dialog');
      await dialog.getByText('2 files', { exact: true }).waitFor();
      await dialog.getByPlaceholder('Search text...').fill('batch');
      await dialog.getByPlaceholder('Replacement...').fill('done');
      await dialog.getByTestId('rename-changes').filter({ hasText: '2 changes' }).waitFor();
      await dialog.getByTestId('apply-rename').click();
      await toast('Renamed 2 files').waitFor();
      await until(async () => (await server.text('done one.txt')) !== null && (await server.text('done two.txt')) !== null && (await server.text('batch one.txt')) === null, 'the new names on the server');
      await row('done one.txt').waitFor();
      await toast('Renamed 2 files').getByRole('button', { name: 'Undo' }).click();
      await toast('Undid batch rename (2 files)').waitFor();
      await until(async () => (await server.text('batch one.txt')) === `batch one.txt of ${kind.owner}` && (await server.text('done one.txt')) === null, 'the old names back on the server');
      await row('batch one.txt').waitFor();
    });
    await cell(file, 'delete', async () => {
      await row('gone.txt').click();
      await page.keyboard.press('Delete');
      const dialog = page.getByTestId('delete-confirm-dialog');
      await dialog.getByTestId('delete-confirm-button').click();
      await row('gone.txt').waitFor({ state: 'detached' });
      await until(async () => (await server.text('gone.txt')) === null, 'the file gone from the server');
    });

    await cell(folder, 'open', async () => {
      await openFolder('Docs');
      assert.deepEqual(await namesIn(), ['inside.txt']);
      await page.getByTestId('go-up').click();
      await row('Docs').waitFor();
    });
    await cell(folder, 'reveal', async () => {
      const before = linesOf(shownRecord).length;
      await fromMenu('Docs', 'Reveal in File Manager');
      assert.equal(localPathOf(await nextRecord(shownRecord, before, 'the file manager to show the folder')), path.join(homeFolder, 'Docs'));
    });
    await cell(folder, 'new folder', async () => {
      await fromMenu('Docs', 'New Folder');
      await page.getByTestId('new-folder-input').fill('Made here');
      await page.getByTestId('new-folder-confirm').click();
      await toast('Folder created').waitFor();
      await until(() => server.hasFolder('Docs/Made here'), 'the folder on the server');
    });
    await cell(folder, 'delete', async () => {
      await row('Doomed').click();
      await page.keyboard.press('Delete');
      await page.getByTestId('delete-confirm-dialog').getByTestId('delete-confirm-button').click();
      await row('Doomed').waitFor({ state: 'detached' });
      await until(async () => !(await server.hasFolder('Doomed')) && (await server.text('Doomed/doomed.txt')) === null, 'the folder gone from the server');
    });
    await cell(folder, 'open in browser', async () => {
      const before = linesOf(openedRecord).length;
      await fromMenu('Docs', 'Open in Browser');
      assert.match(await nextRecord(openedRecord, before, 'the browser to open the link'), /^https:\/\//);
    });
    await cell(folder, 'copy link', async () => {
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await fromMenu('Docs', 'Copy Link');
      await toast('Link copied to clipboard').waitFor();
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^https:\/\//);
    });
    for (const action of ['share', 'tag', 'label', 'batch rename + undo', 'new folder']) {
      await cell(action === 'new folder' ? file : folder, action);
    }
  }

  // ---- Between the kinds: each one's files and folders go to the next (the last to the first) ----

  for (const kind of KINDS) {
    const file = ROWS.find((r) => r.kind === kind && r.shape === 'file');
    const folder = ROWS.find((r) => r.kind === kind && r.shape === 'folder');
    const to = next(kind);
    const there = servers[to.id];
    // Copies and moves land in the Docs folder of the next kind.
    const transfer = async (name, keys, told) => {
      await showSource(kind);
      await clip(name, keys);
      await showSource(to, 'Docs');
      await pasteHere();
      if (keys === 'Control+x') await confirmCrossSource();
      await toast(told).waitFor({ timeout: 60000 });
      await row(name).waitFor();
    };
    await cell(file, 'copy', async () => {
      await transfer('copy-me.txt', 'Control+c', 'Copied 1 file');
      assert.equal(await there.text('Docs/copy-me.txt'), `copy-me.txt of ${kind.owner}`);
      assert.equal(await servers[kind.id].text('copy-me.txt'), `copy-me.txt of ${kind.owner}`, 'a copy leaves the file');
    });
    await cell(file, 'cut', async () => {
      await transfer('cut-me.txt', 'Control+x', 'Moved 1 file');
      assert.equal(await there.text('Docs/cut-me.txt'), `cut-me.txt of ${kind.owner}`);
      await until(async () => (await servers[kind.id].text('cut-me.txt')) === null, 'the file gone from where it was');
    });
    await cell(folder, 'copy', async () => {
      await transfer('Old', 'Control+c', 'Copied 1 folder');
      assert.equal(await there.text('Docs/Old/old.txt'), `Old/old.txt of ${kind.owner}`);
      assert.equal(await servers[kind.id].text('Old/old.txt'), `Old/old.txt of ${kind.owner}`, 'a copy leaves the folder');
    });
    await cell(folder, 'cut', async () => {
      await transfer('Moving', 'Control+x', 'Moved 1 folder');
      assert.equal(await there.text('Docs/Moving/moving.txt'), `Moving/moving.txt of ${kind.owner}`);
      await until(async () => (await servers[kind.id].text('Moving/moving.txt')) === null, 'the folder gone from where it was');
    });
  }

  // "Paste Here" on a folder row puts the clipboard beside the folder: the previous kind's file
  // lands in this kind's root.
  for (const kind of KINDS) {
    const folder = ROWS.find((r) => r.kind === kind && r.shape === 'folder');
    const from = previous(kind);
    await cell(folder, 'paste here', async () => {
      await showSource(from, 'Docs');
      await clip('inside.txt', 'Control+c');
      await showSource(kind);
      await fromMenu('Docs', 'Paste Here');
      await toast('Copied 1 file').waitFor({ timeout: 60000 });
      await row('inside.txt').waitFor();
      assert.equal(await servers[kind.id].text('inside.txt'), `Docs/inside.txt of ${from.owner}`);
    });
  }

  // Renamed last: the transfers above took the folder as it was.
  for (const kind of KINDS) {
    const folder = ROWS.find((r) => r.kind === kind && r.shape === 'folder');
    await cell(folder, 'rename', async () => {
      await showSource(kind);
      await row('Old').click();
      await page.keyboard.press('F2');
      await page.getByTestId('inline-rename').fill('Old renamed');
      await page.getByTestId('inline-rename').press('Enter');
      await toast('Folder renamed').waitFor();
      await row('Old renamed').waitFor();
      await until(async () => (await servers[kind.id].text('Old renamed/old.txt')) === `Old/old.txt of ${kind.owner}` && !(await servers[kind.id].hasFolder('Old')), 'the new name on the server');
    });
  }

  // ---- A file changed at its server, then synchronised: the preview shows what it holds now ----

  for (const kind of KINDS) {
    const file = ROWS.find((r) => r.kind === kind && r.shape === 'file');
    await cell(file, 'preview after change', async () => {
      await showSource(kind);
      const now = `change-me.txt of ${kind.owner}, changed at the server with more text`;
      await servers[kind.id].write('change-me.txt', now);
      if (kind.id !== 'local') await sync(kind);
      const sourceId = await sourceIdOf(kind.source);
      const folderPath = kind.id === 'local' ? homeFolder : '/';
      await until(async () => (await core('get_folder_contents', { sourceId, folderPath, sortBy: 'name', sortDir: 'asc', showHidden: false })).files.find((f) => f.name === 'change-me.txt').size === now.length, 'the new size in the catalogue', 60000);
      // As a user does: once the list shows the file as it is now.
      await row('change-me.txt').getByText(`${now.length} B`).waitFor();
      await row('notes.txt').click();
      await showPreview();
      await row('change-me.txt').click();
      await previewPane.getByText(now).waitFor();
    });
    await hidePreview();
  }

  // ---- Members of a zip, on the disk and on a WebDAV server ----

  for (const member of ROWS.filter((r) => r.shape === 'member')) {
    const kind = member.kind;
    const top = `top of the zip on ${kind.owner}`;
    await showSource(kind);
    await openByDoubleClick(row('bundle.zip'), row('top.txt'), 'the archive opened as a folder');
    offered.set(member.name, await menuEntries('top.txt'));
    console.log(`# ${member.name} menu: ${offered.get(member.name).entries.join(', ')}`);
    await cell(member, 'open', async () => {
      const before = linesOf(openedRecord).length;
      await row('top.txt').dblclick();
      const opened = await nextRecord(openedRecord, before, 'the default application to open the member');
      assert.equal(fs.readFileSync(localPathOf(opened), 'utf8'), top);
    });
    await cell(member, 'share', async () => {
      const before = linesOf(openedRecord).length;
      await fromMenu('top.txt', 'Share');
      const mail = await nextRecord(openedRecord, before, 'the mail program to start');
      assert.equal(fs.readFileSync(localPathOf(decodeURIComponent(mail.slice('mailto:?attach='.length))), 'utf8'), top);
    });
    await cell(member, 'reveal', async () => {
      const before = linesOf(shownRecord).length;
      await fromMenu('top.txt', 'Reveal in File Manager');
      // The member has no place of its own on the disk: its archive is shown.
      assert.equal(localPathOf(await nextRecord(shownRecord, before, 'the file manager to show the archive')), path.join(homeFolder, 'bundle.zip'));
    });
    await cell(member, 'preview', async () => {
      await row('top.txt').click();
      await showPreview();
      await previewPane.getByTestId('file-inside').filter({ hasText: 'Inside: bundle.zip' }).waitFor();
    });
    await hidePreview();
    for (const action of ['copy', 'cut', 'rename', 'delete', 'new folder', 'label', 'open in browser', 'copy link']) await cell(member, action);
    await page.keyboard.press('Backspace');
  }

  // ---- The table ----

  const width = Math.max(...ROWS.map((r) => r.name.length)) + 2;
  console.log('# kind x action -> outcome (expected: works / not offered; FAILED marks a case that did not hold)');
  for (const r of ROWS) {
    console.log(`# ${r.name}`);
    for (const action of ACTIONS) {
      const want = expected(r, action);
      if (want === NA) continue;
      console.log(`#   ${r.name.padEnd(width)}${action.padEnd(24)}${outcomes.get(cellKey(r, action)) ?? 'not run'}`);
    }
  }
  await check('nothing broke the page', async () => assert.deepEqual(errors, []));
});
