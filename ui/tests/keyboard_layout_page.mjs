// The window used from the keyboard and in small windows, in Debian's Chromium against the real
// executable's test bridge:
//   node tests/keyboard_layout_page.mjs <bridge origin> <token> <folder to catalogue> <empty folder> <screenshot folder>
// Tab and Shift+Tab through every part of the window (toolbar, filter bar and Save as Scope,
// sidebar, list) and the add menu and network source form opened from the keys alone; Escape in the name search; the columns, names and
// breadcrumb at 800x600 (the window's own size), 1000x700 and 1280x800; the states of an empty
// list.
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, folder, emptyFolder, shots] = process.argv.slice(2);
if (!origin || !token || !folder || !emptyFolder || !shots) {
  throw new Error('usage: keyboard_layout_page.mjs <origin> <token> <folder> <empty folder> <screenshots>');
}
const app = bridge(origin, token);
const { core } = app;

// What a focused element is, in the words of the window's parts.
function describeFocus() {
  const el = document.activeElement;
  if (!el || el === document.body) return 'nothing';
  const testid = el.getAttribute('data-testid');
  if (testid === 'sidebar') return 'sidebar';
  if (testid === 'file-list') return 'list';
  if (testid === 'add-source') return 'add source';
  const inside = el.closest('[data-testid=toolbar]') ? 'toolbar' : el.closest('[data-walkthrough=filter-bar]') ? 'filter bar' : el.closest('[data-testid^=tab-bar]') ? 'tab bar' : el.closest('[data-testid=file-list]') ? 'list' : 'other';
  const name = el.getAttribute('aria-label') || el.getAttribute('title') || el.getAttribute('placeholder') || el.textContent.trim();
  return `${inside}: ${testid ?? name.split(' (')[0]}`;
}

await run(async (browser) => {
  const home = (await core('add_local_source', { path: folder, name: 'Home' })).source;
  await core('add_local_source', { path: emptyFolder, name: 'Spare' });
  await until(async () => (await core('list_sources')).some((s) => s.id === home.id && s.fileCount >= 5), 'the folder indexed', 60000);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const row = (name) => page.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const focused = () => page.evaluate(describeFocus);
  const list = page.getByTestId('file-list');
  await row('beach photo.jpg').waitFor();

  await check('Tab walks the tab bar, toolbar, filter bar, list, sidebar and Add Source in order, and Shift+Tab walks back', async () => {
    await row('beach photo.jpg').click();
    await list.focus();
    const order = [];
    let round = false;
    for (let press = 0; press < 60 && !round; press++) {
      await page.keyboard.press('Tab');
      const now = await focused();
      if (now === 'list') round = true;
      else order.push(now);
    }
    assert.ok(round, `Tab comes back to the list: ${order.join(' | ')}`);
    const at = (what) => {
      const i = order.findIndex((entry) => entry === what || entry.startsWith(what));
      assert.ok(i >= 0, `${what} is in the Tab order: ${order.join(' | ')}`);
      return i;
    };
    // From the list: its column headings, then round to the top of the window.
    const steps = [
      at('list: sort-name'),
      at('sidebar'),
      at('add source'),
      at('tab bar: new-tab'),
      at('toolbar: toolbar-copy'),
      at('toolbar: toolbar-new-folder'),
      at('filter bar: source-filter-trigger'),
      at('filter bar: name-search-input'),
      at('filter bar: view-mode-trigger'),
    ];
    assert.deepEqual([...steps].sort((a, b) => a - b), steps, `the order: ${order.join(' | ')}`);
    assert.ok(!order.includes('nothing') && !order.includes('other'), `every stop is a part of the window: ${order.join(' | ')}`);
    // Back from the list to the last stop of the filter bar, and on again.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), order.at(-1));
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'list');
  });

  await check('the keys of a focused control are its own: Enter on Add Source opens the add menu, the arrows and Enter pick Add Network Source, and its form is filled from the keys', async () => {
    await page.getByTestId('add-source').focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('add-source-menu').waitFor();
    // Nothing of the list was opened or changed by the key.
    assert.equal(await page.getByTestId('toast').count(), 0);
    const entries = await page.getByTestId('add-source-menu').locator('[role=menuitem]').allTextContents();
    assert.ok(entries.some((e) => e.includes('Add Network Source')), entries.join(', '));
    // The first entry has the focus; Up goes round to the last, Add Network Source.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), 'Add Folder');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'add-network-source');
    await page.keyboard.press('Enter');
    const dialog = page.getByTestId('network-source-dialog');
    await dialog.waitFor();
    // The form has the focus on its protocol, chosen from the keys; its fields follow with Tab.
    await until(() => page.evaluate(() => document.activeElement?.dataset.testid === 'network-protocol'), 'the protocol focused');
    await page.keyboard.press('ArrowDown');
    await page.locator('#network-field-url, [id^=network-field-]').first().waitFor();
    for (let press = 1; press <= 3; press++) {
      await page.keyboard.press('Tab');
      assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `the focus is in the form after Tab ${press}`);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('Tab onto the sidebar puts its cursor on the shown source; the arrows and Enter act there', async () => {
    await list.focus();
    for (let press = 0; (await focused()) !== 'sidebar'; press++) {
      if (press > 40) throw new Error('Tab never reached the sidebar');
      await page.keyboard.press('Tab');
    }
    const cursor = page.locator('[data-testid=sidebar-source].cursor');
    assert.match(await cursor.textContent(), /Home/);
    await page.keyboard.press('ArrowDown');
    assert.match(await cursor.textContent(), /Spare/);
    await page.keyboard.press('Enter');
    await page.locator('[data-testid=sidebar-source].selected').filter({ hasText: 'Spare' }).waitFor();
    await page.locator('[data-testid=sidebar-source]').filter({ hasText: 'Home' }).click();
    await row('beach photo.jpg').waitFor();
  });

  await check('Escape in the name search empties it and the filter at once', async () => {
    const box = page.getByTestId('name-search-input');
    await box.click();
    await box.pressSequentially('budget');
    await until(async () => (await page.locator('[data-testid=file-row]').count()) === 1, 'the filtered list');
    // With a filter set, Save as Scope is a stop of the filter bar, before the list.
    const stops = [];
    for (let press = 0; press < 20 && stops.at(-1) !== 'list'; press++) {
      await page.keyboard.press('Tab');
      stops.push(await focused());
    }
    assert.equal(stops.at(-2), 'filter bar: save-as-scope', stops.join(' | '));
    await box.focus();
    await box.press('Escape');
    assert.equal(await box.inputValue(), '');
    await row('beach photo.jpg').waitFor();
    assert.equal(await page.getByTestId('file-list-empty').count(), 0);
  });

  const columnsShown = () =>
    page.$$eval('[data-testid=file-list] .columns > *', (els) => els.filter((e) => e.offsetWidth > 0 && e.textContent.trim()).map((e) => e.textContent.replace(/[↑↓]/, '').trim()));
  // Names of the rows drawn cut short (wider than their cell).
  const cutNames = () =>
    page.$$eval('[data-testid=file-row] [data-testid=file-name]', (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
  const showPreview = async (shown) => {
    if ((await page.getByTestId('preview-pane').count() > 0) === shown) return;
    await page.locator(shown ? '[title^="Show Preview Pane"]' : '[title^="Hide Preview Pane"]').click();
    await page.getByTestId('preview-pane').waitFor({ state: shown ? 'visible' : 'detached' });
  };
  const openPath = async (...names) => {
    await page.getByTestId('breadcrumb-root').click().catch(() => {});
    for (const name of names) {
      await row(name).dblclick();
      await page.getByTestId('breadcrumb-segment').filter({ hasText: name }).waitFor();
    }
  };
  const settle = () => page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));

  for (const [width, height, columns] of [
    [800, 600, ['Name', 'Size']],
    [1000, 700, ['Name', 'Size']],
    [1280, 800, ['Name', 'Size', 'Modified']],
  ]) {
    await check(`at ${width}x${height} with the preview shown the names are whole, the columns are ${columns.join(' and ')}, and the breadcrumb names the folder`, async () => {
      await page.setViewportSize({ width, height });
      await showPreview(true);
      await row('beach photo.jpg').click();
      await settle();
      assert.deepEqual(await columnsShown(), columns);
      assert.deepEqual(await cutNames(), []);
      const listWidth = await list.evaluate((el) => el.clientWidth);
      assert.ok(listWidth >= 330, `the list keeps ${listWidth} px`);
      await page.screenshot({ path: `${shots}/window-${width}x${height}.png` });
      await openPath('Projects', '2026', 'quarterly reports');
      await settle();
      const crumbs = await page.$$eval('[data-testid=breadcrumb] button .name', (els) => els.map((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1, shown: e.offsetWidth > 0 })));
      assert.deepEqual(crumbs[0], { text: 'Home', cut: false, shown: true }, JSON.stringify(crumbs));
      assert.deepEqual(crumbs.at(-1), { text: 'quarterly reports', cut: false, shown: true }, JSON.stringify(crumbs));
      await page.screenshot({ path: `${shots}/window-${width}x${height}-deep.png` });
      await page.getByTestId('breadcrumb-root').click();
      await row('beach photo.jpg').waitFor();
    });
  }

  await check('at 800x600 without the preview the columns drop in their order as the pane narrows, the name staying', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    await showPreview(false);
    await settle();
    assert.deepEqual(await columnsShown(), ['Name', 'Size', 'Modified']);
    assert.deepEqual(await cutNames(), []);
  });

  await check('an empty source says so under the column headings, and an empty folder says it is empty', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-testid=sidebar-source]').filter({ hasText: 'Spare' }).click();
    await page.getByTestId('file-list-empty').filter({ hasText: 'No files in this source' }).waitFor();
    await page.getByTestId('sort-name').waitFor();
    assert.equal(await page.getByTestId('file-list-loading').count(), 0);
    await page.locator('[data-testid=sidebar-source]').filter({ hasText: 'Home' }).click();
    await row('Inbox').dblclick();
    await page.getByTestId('file-list-empty').filter({ hasText: 'This folder is empty' }).waitFor();
    await page.getByTestId('parent-directory-row').waitFor();
  });

  assert.deepEqual(errors, []);
  await context.close();
});
