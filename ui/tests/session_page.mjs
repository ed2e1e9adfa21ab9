// The window's tabs, panes and folders across a restart of the page, and the order of tabs,
// bookmarks and saved scopes by dragging, in Debian's Chromium against the real executable's
// test bridge; a reload of the page starts the interface again on the same catalogue:
//   node tests/session_page.mjs <bridge origin> <token> <work folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { bridge, check, dragWhenSettled, openPage, run, until } from './harness.mjs';

const [origin, token, work] = process.argv.slice(2);
if (!origin || !token || !work) throw new Error('usage: session_page.mjs <origin> <token> <work>');
const app = bridge(origin, token);
const { core } = app;

const home = path.join(work, 'Home');
for (const name of ['top.txt', 'Docs/report.txt', 'Music/song.mp3', 'Music/tune.mp3']) {
  fs.mkdirSync(path.dirname(path.join(home, name)), { recursive: true });
  fs.writeFileSync(path.join(home, name), 'x');
}

await run(async (browser) => {
  const added = await core('add_local_source', { path: home, name: 'Home' });
  const sourceId = added.source.id;
  await until(async () => (await core('list_sources')).some((s) => s.id === sourceId && s.fileCount === 4), 'the folder indexed', 30000);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const names = (within) => within.locator('[data-testid=file-row] [data-testid=file-name]').allTextContents();
  const shows = async (within, expected) => {
    await until(async () => JSON.stringify((await names(within)).sort()) === JSON.stringify([...expected].sort()), `the rows ${expected}`);
  };
  const openFolder = (within, name) => within.locator('[data-testid=file-row][data-kind=folder]', { hasText: name }).dblclick();
  const savedTabs = () => core('load_tab_session');
  const folderOf = (tab) => (tab.navigation_path ? JSON.parse(tab.navigation_path).at(-1).name : null);
  const restart = async () => {
    await page.reload();
    await page.getByTestId('main-layout').waitFor();
  };

  await check('two tabs, one in a folder, and a split view with its own folder come back after a restart', async () => {
    await shows(page, ['top.txt', 'Docs', 'Music']);
    await page.keyboard.press('Control+t');
    await until(async () => (await page.getByTestId('tab').count()) === 2, 'the second tab');
    await openFolder(page, 'Docs');
    await page.getByTestId('breadcrumb-segment').filter({ hasText: 'Docs' }).waitFor();
    await page.getByTestId('tab').first().click();
    await shows(page, ['top.txt', 'Docs', 'Music']);
    await page.keyboard.press('Control+Shift+S');
    const right = page.getByTestId('pane-right');
    await shows(right, ['top.txt', 'Docs', 'Music']);
    await openFolder(right, 'Music');
    await shows(right, ['song.mp3', 'tune.mp3']);
    // The tabs are saved first and the panes right after them: wait for both.
    await until(async () => {
      const tabs = await savedTabs();
      return tabs.length === 3 && tabs[2].pane_id === 'right' && folderOf(tabs[2]) === 'Music' && (await core('load_pane_state')).active_pane === 'right';
    }, 'the session saved');
    const saved = await savedTabs();
    assert.deepEqual(saved.map((t) => [t.pane_id, folderOf(t), t.is_active]), [
      ['left', null, true],
      ['left', 'Docs', false],
      ['right', 'Music', true],
    ]);
    assert.deepEqual(await core('load_pane_state'), { split_enabled: true, active_pane: 'right', divider_position: 50 });

    await restart();
    const left = page.getByTestId('pane-left');
    await shows(right, ['song.mp3', 'tune.mp3']);
    await shows(left, ['top.txt', 'Docs', 'Music']);
    assert.equal(await left.getByTestId('tab').count(), 2);
    assert.equal(await right.getByTestId('tab').count(), 1);
    await page.getByTestId('breadcrumb-segment').filter({ hasText: 'Music' }).waitFor();
    await left.getByTestId('tab').nth(1).click();
    await shows(left, ['report.txt']);
  });

  await check('leaving the split view and reordering tabs by dragging are kept too', async () => {
    // The left pane is the active one: leaving the split keeps its two tabs.
    await page.keyboard.press('Control+Shift+S');
    await until(async () => (await page.getByTestId('pane-right').count()) === 0, 'one pane');
    await until(async () => (await savedTabs()).length === 2 && !(await core('load_pane_state')).split_enabled, 'the single pane saved');
    await page.keyboard.press('Control+t');
    await until(async () => (await page.getByTestId('tab').count()) === 3, 'a third tab');
    await page.getByTestId('breadcrumb-root').click();
    await shows(page, ['top.txt', 'Docs', 'Music']);
    const ids = await page.getByTestId('tab').evaluateAll((tabs) => tabs.map((t) => t.dataset.tabId));
    // The strip may still be laying out the new tab and its title.
    await dragWhenSettled(page.getByTestId('tab').nth(2), page.getByTestId('tab').first());
    const dragged = [ids[2], ids[0], ids[1]];
    await until(async () => JSON.stringify((await savedTabs()).map((t) => t.id)) === JSON.stringify(dragged), 'the dragged order saved');

    await restart();
    await until(async () => (await page.getByTestId('tab').count()) === 3, 'three tabs');
    assert.deepEqual(await page.getByTestId('tab').evaluateAll((tabs) => tabs.map((t) => t.dataset.tabId)), dragged);
    assert.equal(await page.locator('[data-testid=tab][aria-selected=true]').getAttribute('data-tab-id'), ids[2]);
    await shows(page, ['top.txt', 'Docs', 'Music']);
    await page.getByTestId('tab').nth(2).click();
    await shows(page, ['report.txt']);
  });

  await check('bookmarks and saved scopes are reordered by dragging, each within its own group', async () => {
    const scope = (name, filters) => core('create_scope', { name, filters, view: 'flat' });
    const bookmark = (name, folder) => scope(name, { sourceIds: [sourceId], typeFilters: [], pathPrefixes: [path.join(home, folder)] });
    const [docs, music] = [await bookmark('Docs mark', 'Docs'), await bookmark('Music mark', 'Music')];
    const [texts, songs] = [await scope('Texts', { sourceIds: [], typeFilters: ['txt'] }), await scope('Songs', { sourceIds: [], typeFilters: ['mp3'] })];
    await restart();
    const rowsOf = (group) => page.locator(`[data-walkthrough=${group}] [data-testid=sidebar-scope]`);
    const namesOf = (group) => rowsOf(group).allTextContents();
    await until(async () => (await namesOf('saved-scopes')).length === 2, 'the saved scopes');
    // The sources above the scopes load on their own: a row arriving during a drag moves its target.
    await page.getByTestId('sidebar-source').filter({ hasText: 'Home' }).waitFor();
    const order = async () => Object.fromEntries((await core('get_scopes')).map((s) => [s.id, s.displayOrder]));

    await dragWhenSettled(rowsOf('bookmarks').nth(1), rowsOf('bookmarks').first());
    await until(async () => {
      const stored = await order();
      return stored[music.id] === 1 && stored[docs.id] === 2 && stored[texts.id] === 3 && stored[songs.id] === 4;
    }, 'the bookmarks reordered');
    const trimmed = async (group) => (await namesOf(group)).map((n) => n.trim()).join(', ');
    await until(async () => (await trimmed('bookmarks')) === 'Music mark, Docs mark', 'the bookmarks shown in their order');

    // A scope dropped on the other group stays where it was: only the drag within its own group
    // after it changes the order, so any move by the first would show in the order both leave.
    await dragWhenSettled(rowsOf('saved-scopes').nth(1), rowsOf('bookmarks').first());
    await dragWhenSettled(rowsOf('saved-scopes').nth(1), rowsOf('saved-scopes').first());
    const expected = { [music.id]: 1, [docs.id]: 2, [songs.id]: 3, [texts.id]: 4 };
    await until(async () => isDeepStrictEqual(await order(), expected), 'the saved scopes reordered');
    assert.equal(await trimmed('bookmarks'), 'Music mark, Docs mark');
    await until(async () => (await trimmed('saved-scopes')) === 'Songs, Texts', 'the saved scopes shown in their order');
  });

  await check('the page raised no uncaught error', async () => assert.deepEqual(errors, []));
});
