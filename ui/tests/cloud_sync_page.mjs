// The synchronisation states of cloud sources in the sidebar, in Debian's Chromium against the
// real executable's test bridge, a OneDrive account on the fake Graph service and a Dropbox
// account whose sign-in has run out:
//   node tests/cloud_sync_page.mjs <bridge origin> <token> <control origin> <opened-urls file>
//                                  <browser.mjs> <screenshot folder>
// The control server changes the Graph service while the app runs: POST /slow with the delay of
// every answer in ms, /fail with the status its change feed answers (0: none), /add with the
// name of a new file at the top of the drive; /add-dropbox adds a file at a path of the Dropbox
// account. The core hands the Dropbox sign-in page to the
// system's browser launch, which the test records in the file; browser.mjs then plays the user.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, control, openedFile, browserScript, shots] = process.argv.slice(2);
if (!origin || !token || !control || !openedFile || !browserScript || !shots) {
  throw new Error('usage: cloud_sync_page.mjs <origin> <token> <control origin> <opened-urls file> <browser.mjs> <screenshot folder>');
}
const app = bridge(origin, token);
const { core } = app;

async function tell(route, body) {
  const reply = await fetch(`${control}/${route}`, { method: 'POST', body: String(body) });
  assert.equal(reply.status, 204, `control ${route}`);
}
const opened = () => {
  try {
    return readFileSync(openedFile, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// The source as the catalogue holds it, with the names of its files.
async function catalogued(source) {
  const record = (await core('list_sources')).find((s) => s.id === source.id);
  const rows = await core('get_files', { sourceId: source.id, limit: 1000, offset: 0 });
  return { fileCount: record.fileCount, syncStatus: record.syncStatus, names: rows.map((r) => r.name).sort() };
}

await run(async (browser) => {
  const listed = await core('list_sources');
  const onedrive = listed.find((s) => s.type === 'cloud' && s.provider === 'onedrive');
  const dropbox = listed.find((s) => s.type === 'cloud' && s.provider === 'dropbox');

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const rowOf = (source) => page.locator(`[data-testid=sidebar-source][data-source-id="${source.id}"]`);
  const statusOf = async (source) => (await rowOf(source).getByTestId('source-status').textContent()).trim();
  const shows = async (source, wanted, what = String(wanted)) => {
    const matches = (text) => (wanted instanceof RegExp ? wanted.test(text) : text === wanted);
    try {
      await until(async () => matches(await statusOf(source)), `the status ${what}`);
    } catch (error) {
      throw new Error(`${error.message}; it reads "${await statusOf(source)}"`);
    }
  };
  const button = (source, label) => rowOf(source).getByRole('button', { name: label, exact: true });
  // The row's buttons show while the pointer is over it. The page may still move as it settles,
  // and a click that would land elsewhere is not made: the pointer goes back to the row and the
  // click is tried again.
  const reveal = (source, label) =>
    until(async () => {
      await rowOf(source).hover();
      return button(source, label).isVisible();
    }, `the button ${label}`);
  const press = async (source, label) => {
    let failure;
    await until(async () => {
      try {
        await rowOf(source).hover();
        await button(source, label).click({ timeout: 1000 });
        return true;
      } catch (error) {
        failure = error;
        return false;
      }
    }, `a click on ${label}`).catch((error) => {
      throw new Error(`${error.message}: ${failure?.message}`);
    });
  };
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  const namesListed = async () => (await page.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents()).sort();
  const lists = async (names) => {
    try {
      await until(async () => (await namesListed()).join() === names.join(), `the rows ${names.join(', ')}`);
    } catch (error) {
      throw new Error(`${error.message}; listed: ${(await namesListed()).join(', ')}`);
    }
  };
  const entry = (label) => page.getByRole('menu').getByRole('menuitem', { name: label, exact: true });
  const shoot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`) });
  const first = ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt', 'f.txt'];
  const later = ['g.txt', 'h.txt', 'i.txt', 'j.txt', 'k.txt', 'l.txt'];

  await check('cloud sources that never synced say so', async () => {
    await shows(onedrive, '0 files - Never synced');
    await shows(dropbox, '0 files - Never synced');
  });

  await check('Sync now shows the run while its pages come in, then what it brought', async () => {
    // Shown before its first sync, the account has no files yet; once the sync runs, its
    // files are said to be coming.
    await rowOf(onedrive).click();
    await page.getByTestId('file-list-empty').filter({ hasText: 'No files in this source' }).waitFor();
    await tell('slow', 1500);
    await press(onedrive, 'Sync now');
    await page.getByTestId('file-list-loading').filter({ hasText: 'The first sync of this source is still running' }).waitFor();
    assert.equal(await page.getByTestId('file-list-empty').count(), 0);
    await shows(onedrive, /^Syncing\.\.\. \([1-9]\d* files?\)$/, 'Syncing... with a count');
    await reveal(onedrive, 'Cancel sync');
    assert.equal(await button(onedrive, 'Sync now').count(), 0, 'no Sync now while it syncs');
    assert.equal(await rowOf(onedrive).locator('.pulse').count(), 1, 'the pulsing mark');
    await toast('Sync complete: 6 added, 0 updated, 0 deleted').waitFor();
    await shows(onedrive, '6 files - Just now');
    assert.equal(await rowOf(onedrive).locator('.pulse').count(), 0);
    await rowOf(onedrive).click();
    await lists(first);
    assert.deepEqual(await catalogued(onedrive), { fileCount: 6, syncStatus: 'idle', names: first });
    await dismissToasts();
  });

  await check('a file added at the provider is listed after Sync now', async () => {
    await tell('slow', 0);
    await tell('add', 'fresh.txt');
    await press(onedrive, 'Sync now');
    await toast('Sync complete: 1 added, 0 updated, 0 deleted').waitFor();
    await lists([...first, 'fresh.txt'].sort());
    await shows(onedrive, '7 files - Just now');
    await dismissToasts();
  });

  await check('a cancelled run stops, and the sidebar, the list and the catalogue agree on what it wrote', async () => {
    for (const name of later) await tell('add', name);
    await tell('slow', 1500);
    await press(onedrive, 'Sync now');
    await shows(onedrive, /^Syncing\.\.\. \(\d+ files?\)$/, 'Syncing...');
    await until(async () => (await catalogued(onedrive)).fileCount > 7, 'a page of the run written');
    await shoot('syncing');
    await rowOf(onedrive).click({ button: 'right' });
    assert.ok(await entry('Full Resync...').isDisabled(), 'no full resync while it syncs');
    await page.keyboard.press('Escape');
    await entry('Full Resync...').waitFor({ state: 'detached' });
    await press(onedrive, 'Cancel sync');
    await toast('Sync cancelled').waitFor();
    await shows(onedrive, /^\d+ files - Just now$/, 'the count of an idle source');
    const kept = await catalogued(onedrive);
    assert.equal(kept.syncStatus, 'idle');
    assert.ok(kept.fileCount > 7 && kept.fileCount < 13, `a part of the run was written: ${kept.fileCount}`);
    assert.equal(kept.names.length, kept.fileCount, 'the count is the catalogue rows');
    assert.equal(await statusOf(onedrive), `${kept.fileCount} files - Just now`);
    await lists(kept.names);
    await tell('slow', 0);
    await press(onedrive, 'Sync now');
    await shows(onedrive, '13 files - Just now');
    const all = [...first, 'fresh.txt', ...later].sort();
    await lists(all);
    assert.deepEqual(await catalogued(onedrive), { fileCount: 13, syncStatus: 'idle', names: all });
    await dismissToasts();
  });

  await check('a failing provider shows the error and its text, and the next Sync now recovers', async () => {
    await tell('fail', 400);
    await press(onedrive, 'Sync now');
    await toast('Sync failed: API error (400)').waitFor();
    await shows(onedrive, 'Sync error - Just now');
    await rowOf(onedrive).locator('[title="Failed. Click refresh to retry."]').waitFor();
    await until(async () => (await catalogued(onedrive)).syncStatus === 'error', 'the error stored');
    await reveal(onedrive, 'Sync now');
    await shoot('error');
    await tell('fail', 0);
    await dismissToasts();
    await press(onedrive, 'Sync now');
    await shows(onedrive, '13 files - Just now');
    assert.equal(await rowOf(onedrive).locator('[title="Failed. Click refresh to retry."]').count(), 0);
    assert.deepEqual(await catalogued(onedrive), { fileCount: 13, syncStatus: 'idle', names: [...first, 'fresh.txt', ...later].sort() });
    await lists([...first, 'fresh.txt', ...later].sort());
  });

  await check('an account whose sign-in ran out and cannot be renewed asks the user to sign in again', async () => {
    await press(dropbox, 'Sync now');
    await toast('Sync failed: Authentication required').waitFor();
    await shows(dropbox, 'Click to re-authenticate');
    await rowOf(dropbox).locator('[title="Re-authentication required"]').waitFor();
    assert.equal((await catalogued(dropbox)).syncStatus, 'auth_required');
    await reveal(dropbox, 'Disconnect source');
    assert.equal(await button(dropbox, 'Sync now').count(), 0, 'no Sync now without a sign-in');
    await shoot('auth-required');
    await rowOf(dropbox).click({ button: 'right' });
    await entry('Re-authenticate').waitFor();
    assert.ok(await entry('Refresh (auth required)').isDisabled());
    assert.equal(await entry('Full Resync...').count(), 0);
    await page.keyboard.press('Escape');
    await entry('Re-authenticate').waitFor({ state: 'detached' });
    await dismissToasts();
  });

  await check('signing in again brings the account back, and it syncs', async () => {
    await rowOf(dropbox).getByRole('button', { name: 'Click to re-authenticate' }).click();
    await until(async () => opened().length >= 1, 'the sign-in page handed to the browser', 20000);
    const { stdout } = await promisify(execFile)('node', [browserScript, opened()[0], '--account', 'franz']);
    assert.match(stdout, /callback 200 success/);
    await toast('Re-authentication successful').waitFor();
    await shows(dropbox, '0 files - Never synced');
    await press(dropbox, 'Sync now');
    await toast(/Sync complete: 2 added/).waitFor();
    await shows(dropbox, '2 files - Just now');
    assert.deepEqual(await catalogued(dropbox), { fileCount: 2, syncStatus: 'idle', names: ['Paris.jpg', 'todo.txt'] });
    await dismissToasts();
  });

  await check('the tray\'s Sync Now synchronises every idle cloud source', async () => {
    await tell('add', 'm.txt');
    await tell('add-dropbox', 'Notes/n.txt');
    assert.equal((await (await app.post('/emit', { event: 'trigger-sync' })).json()).ok, true);
    await shows(onedrive, '14 files - Just now');
    await shows(dropbox, '3 files - Just now');
    await until(async () => (await page.getByTestId('toast').filter({ hasText: 'Sync complete: 1 added, 0 updated, 0 deleted' }).count()) === 2, 'a notice for each');
    assert.deepEqual(errors, []);
  });
});
