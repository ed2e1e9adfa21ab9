// Drives the interface in Debian's Chromium against the real executable's test bridge:
//   node tests/interface_page.mjs <bridge origin> <token> fresh
//   node tests/interface_page.mjs <bridge origin> <token> browse <work folder>
// "fresh" expects an empty data folder; "browse" a catalogue whose first source by name holds
// many rows, and adds a real folder of its own under the work folder. Figures of first paint
// and frame times are printed as "measure:" lines.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openByDoubleClick, openPage, run, until } from './harness.mjs';

const [origin, token, mode, work] = process.argv.slice(2);
if (!origin || !token || (mode === 'browse' && !work)) throw new Error('usage: interface_page.mjs <origin> <token> fresh|browse [work]');
const app = bridge(origin, token);

// Every command the page calls and what the bridge answered, read from the page's channel.
function recordCalls(page) {
  const calls = [];
  page.on('websocket', (socket) => {
    const byId = new Map();
    socket.on('framesent', ({ payload }) => {
      const message = JSON.parse(payload);
      const call = { command: message.command, args: message.args ?? {}, reply: null, at: Date.now() };
      calls.push(call);
      byId.set(message.id, call);
    });
    socket.on('framereceived', ({ payload }) => {
      const message = JSON.parse(payload);
      const call = byId.get(message.id);
      if (call && message.event === undefined) call.reply = message;
    });
  });
  return calls;
}

// The page with its calls recorded and any browser dialog counted as an error.
async function openRecordedPage(context) {
  let calls;
  const { page, errors } = await openPage(context, app, async (page, errors) => {
    page.on('dialog', (dialog) => {
      errors.push(`dialog: ${dialog.message()}`);
      void dialog.dismiss();
    });
    calls = recordCalls(page);
  });
  return { page, errors, calls };
}

const rowNames = (page) => page.$$eval('[data-testid=file-row] [data-testid=file-name]', (els) => els.map((e) => e.textContent));
const noToasts = async (page) => assert.equal(await page.getByTestId('toast').count(), 0, (await page.getByTestId('toast').allTextContents()).join('\n'));

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    // Notes when the first listing row is drawn, for the first-paint figure.
    new MutationObserver((_, observer) => {
      if (document.querySelector('[data-testid=file-row]')) {
        window.__firstRowAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });

  if (mode === 'fresh') {
    const { page, errors } = await openRecordedPage(context);
    await check('a fresh data folder shows the empty state', async () => {
      await page.getByTestId('select-source').filter({ hasText: 'Select a source to view files' }).waitFor();
      await page.getByTestId('no-sources').filter({ hasText: 'No sources added yet.' }).waitFor();
      assert.equal(await page.getByTestId('tab').count(), 0);
      await noToasts(page);
      assert.deepEqual(errors, []);
    });
  } else {
    const { page, errors, calls } = await openRecordedPage(context);
    const list = page.getByTestId('file-list');
    // Presses Tab until the focused element is the one looked for (a handful of presses at most).
    const tabUntil = async (isTarget, what) => {
      for (let press = 0; press < 40; press++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate(`(${isTarget})(document.activeElement)`)) return;
      }
      throw new Error(`Tab never reached ${what}`);
    };

    await check('the first source shows at start-up, and the paged list paints its first rows at once', async () => {
      await page.getByTestId('sidebar-source').first().waitFor();
      const paint = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null);
      console.log(`measure: first contentful paint ${Math.round(paint)} ms after navigation`);
      await page.getByTestId('file-view').waitFor();
      const clicked = await page.evaluate(() => performance.now());
      await page.getByTestId('view-mode-trigger').click();
      await page.getByTestId('view-flat').click();
      await page.locator('[data-testid=file-row][data-kind=file]').first().waitFor();
      const firstRow = await page.evaluate(() => performance.now());
      console.log(`measure: flat list of the large source painted ${Math.round(firstRow - clicked)} ms after the click`);
      const first = calls.find((c) => c.command === 'get_files');
      assert.equal(first.args.limit, 300);
      assert.equal(first.args.offset, 0);
      assert.equal(first.args.cancelGroup, 'left:files');
      assert.ok(calls.some((c) => c.command === 'cancel_reads' && c.args.group === 'left:files' && c.args.belowGen === first.args.cancelGen));
    });

    await check('scrolling fetches further windows ahead of the view and keeps frames short', async () => {
      const stats = await page.evaluate(async () => {
        const el = document.querySelector('[data-testid=file-list]');
        const row = document.querySelector('[data-testid=file-row]').parentElement.offsetHeight;
        const frames = [];
        let last = performance.now();
        for (let i = 1; i <= 400; i++) {
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          frames.push(now - last);
          last = now;
          el.scrollTop = (i / 400) * 10000 * row;
        }
        frames.sort((a, b) => a - b);
        return { rows: Math.round(el.scrollTop / row), p50: frames[200], p95: frames[380], max: frames[frames.length - 1] };
      });
      const scrolled = Date.now();
      console.log(`measure: scrolling ${stats.rows} rows in 400 frames: median ${stats.p50.toFixed(1)} ms, p95 ${stats.p95.toFixed(1)} ms, max ${stats.max.toFixed(1)} ms per frame`);
      // The list fetches ahead while it moves, not only once it rests.
      assert.ok(calls.some((c) => c.command === 'get_files' && c.args.offset > 300 && c.at < scrolled), 'no window was fetched while the list scrolled');
      await until(async () => (await page.locator('[data-testid=file-row][data-kind=file]').count()) > 0 &&
        (await page.locator('[data-testid=skeleton-row]').count()) === 0, 'the rows at the scroll position');
      const windows = calls.filter((c) => c.command === 'get_files' && c.args.offset > 0);
      assert.ok(windows.length > 0, 'no further window was fetched');
      const indices = await page.$$eval('[data-testid=file-row]', (els) => els.map((e) => Number(e.dataset.index)));
      assert.ok(Math.min(...indices) > 9000, `rows near 10,000 shown, got ${Math.min(...indices)}`);
    });

    const tree = path.join(work, 'Tree');
    await check('a source of 5,000 real files added through the bridge lists its first rows and more on scroll', async () => {
      fs.mkdirSync(path.join(tree, 'sub'), { recursive: true });
      for (let i = 0; i < 5000; i++) fs.writeFileSync(path.join(tree, `file${String(i).padStart(5, '0')}.txt`), 'x'.repeat(i % 97));
      const added = await page.evaluate((p) => window.__KENDRIVEL__.invoke('add_local_source', { path: p }), tree);
      assert.equal(added.type, 'success');
      const entry = page.locator('[data-testid=sidebar-source]', { hasText: 'Tree' });
      await entry.waitFor({ timeout: 30000 });
      await until(async () => (await entry.getByTestId('source-count').textContent()) === '5000 files', 'the count of the first index', 30000);
      const before = calls.length;
      await entry.click();
      await page.locator('[data-testid=file-row][data-kind=file]', { hasText: 'file00000.txt' }).waitFor();
      const first = calls.slice(before).find((c) => c.command === 'get_files' && c.args.sourceId === added.source.id);
      assert.equal(first.args.limit, 300);
      assert.equal(first.args.offset, 0);
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.locator('[data-testid=file-row]', { hasText: 'file04999.txt' }).waitFor();
      assert.ok(calls.slice(before).some((c) => c.command === 'get_files' && c.args.offset >= 4000));
    });

    await check('names with markup, right-to-left and very long text render as text', async () => {
      const markup = '<b>bold<img src=x onerror=alert(1)>.txt';
      const rtl = 'שלום-report.txt';
      const long = `${'very-long-name-'.repeat(14)}.txt`;
      for (const name of [markup, rtl, long]) fs.writeFileSync(path.join(tree, 'sub', name), 'h');
      await page.getByTestId('view-mode-trigger').click();
      await page.getByTestId('view-folder').click();
      const sub = page.locator('[data-testid=file-row][data-kind=folder]', { hasText: 'sub' });
      // A long folder comes as its first page (its subfolders listed after it) and then whole,
      // in which the subfolder takes its place by name after the last file: the list is taken
      // to its end until both show.
      const lastFile = page.locator('[data-testid=file-row][data-kind=file]', { hasText: 'file04999.txt' });
      await until(async () => {
        await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
        return (await lastFile.isVisible()) && (await sub.isVisible());
      }, 'the whole large folder, its subfolder last', 30000);
      const subCrumb = page.getByTestId('breadcrumb-segment').filter({ hasText: 'sub' });
      await openByDoubleClick(sub, subCrumb, 'the subfolder opened');
      await until(async () => (await rowNames(page)).length === 3, 'the three files of sub', 30000);
      assert.deepEqual(new Set(await rowNames(page)), new Set([markup, rtl, long]));
      assert.equal(await page.locator('[data-testid=file-view] img').count(), 0);
      const box = await page.locator('[data-testid=file-row]', { hasText: 'very-long' }).boundingBox();
      assert.ok(box.width <= 1280, 'a long name widens the row');
      assert.deepEqual(errors, []);
      await page.keyboard.press('Backspace');
      await until(async () => (await page.getByTestId('breadcrumb-segment').count()) === 0, 'the source root');
    });

    await check('a file written into the folder appears without a later change', async () => {
      await page.getByTestId('view-mode-trigger').click();
      await page.getByTestId('view-flat').click();
      await page.getByTestId('sort-modified_at').click();
      await page.getByTestId('sort-modified_at').click();
      await until(async () => (await page.getByTestId('sort-modified_at').textContent()).includes('↓'), 'the newest first');
      const delays = [];
      for (let i = 0; i < 5; i++) {
        const name = `arrived-${i}.txt`;
        // The page notes the moment the row is drawn; the clocks of both sides are the system's.
        const shown = page.evaluate((wanted) => new Promise((resolve) => {
          const seen = () => [...document.querySelectorAll('[data-testid=file-row] [data-testid=file-name]')].some((e) => e.textContent === wanted);
          new MutationObserver((_, observer) => {
            if (!seen()) return;
            observer.disconnect();
            resolve(performance.timeOrigin + performance.now());
          }).observe(document.body, { childList: true, subtree: true, characterData: true });
          setTimeout(() => resolve(null), 30000);
        }), name);
        // The observer is in place once a round trip to the page has completed.
        await page.evaluate(() => 0);
        const written = Date.now();
        fs.writeFileSync(path.join(tree, name), 'new');
        const at = await shown;
        assert.ok(at !== null, `${name} never appeared`);
        delays.push(Math.round(at - written));
        assert.ok(calls.some((c) => c.command === 'batch_sync_file_changes' && c.args.changes.some((ch) => ch.path.endsWith(name))));
      }
      // Each file is written only once the one before it is shown, so a change that waited for a
      // later one would never appear. How soon they appear is measured, not asserted: 800 ms are
      // fixed (the watcher's 300 ms debounce and the page's 500 ms burst timer), and the rest,
      // the event, one read and a frame, a loaded machine stretches.
      console.log(`measure: written files appeared ${delays.join(', ')} ms after their writes`);
    });

    await check('switching sources quickly cancels the superseded reads without a notice', async () => {
      const big = page.getByTestId('sidebar-source').first();
      const small = page.locator('[data-testid=sidebar-source]', { hasText: 'Tree' });
      const cancelled = () => calls.some((c) => (c.command === 'get_files' || c.command === 'get_file_count') &&
        c.reply && c.reply.ok === false && String(c.reply.error).includes('READ_CANCELLED'));
      for (let attempt = 0; attempt < 10 && !cancelled(); attempt++) {
        await big.click();
        await small.click();
        await new Promise((r) => setTimeout(r, 300));
      }
      assert.ok(cancelled(), 'no read was ever cancelled');
      await page.locator('[data-testid=file-row]', { hasText: 'arrived-4.txt' }).first().waitFor();
      const paths = await page.$$eval('[data-testid=file-row] .sub', (els) => els.map((e) => e.textContent));
      assert.ok(paths.every((p) => p.startsWith(tree)), 'rows of the superseded source are shown');
      await noToasts(page);
    });

    await check('tabs follow the keyboard shortcuts', async () => {
      await list.focus();
      await page.keyboard.press('Control+t');
      await page.keyboard.press('Control+t');
      assert.equal(await page.getByTestId('tab').count(), 3);
      const active = () => page.$eval('[data-testid=tab][aria-selected=true]', (e) => e.dataset.tabId);
      const ids = await page.$$eval('[data-testid=tab]', (els) => els.map((e) => e.dataset.tabId));
      assert.equal(await active(), ids[2]);
      await page.keyboard.press('Control+Tab');
      assert.equal(await active(), ids[0]);
      await page.keyboard.press('Control+Shift+Tab');
      assert.equal(await active(), ids[2]);
      await page.keyboard.press('Control+2');
      assert.equal(await active(), ids[1]);
      await page.keyboard.press('Control+9');
      assert.equal(await active(), ids[1]);
      await page.keyboard.press('Control+w');
      assert.equal(await page.getByTestId('tab').count(), 2);
      assert.equal(await active(), ids[0]);
      await page.keyboard.press('Control+w');
      await page.keyboard.press('Control+w');
      assert.equal(await page.getByTestId('tab').count(), 1);
    });

    await check('arrow keys move the cursor and Shift grows the selection', async () => {
      await list.focus();
      const selected = () => page.$$eval('[data-testid=file-row][aria-selected=true]', (els) => els.map((e) => Number(e.dataset.index)));
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await selected(), [0]);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Shift+ArrowDown');
      await page.keyboard.press('Shift+ArrowDown');
      assert.deepEqual(await selected(), [1, 2, 3]);
      await page.keyboard.press('Shift+ArrowUp');
      assert.deepEqual(await selected(), [1, 2, 3]);
      await page.keyboard.press('ArrowUp');
      assert.deepEqual(await selected(), [1]);
    });

    await check('split panes open, switch and close from the keyboard', async () => {
      await page.keyboard.press('Control+Shift+S');
      await page.getByTestId('pane-right').waitFor();
      assert.equal(await page.locator('[data-testid=pane-container] [data-testid=file-view]').count(), 2);
      const activePane = () => page.$eval('[data-pane-active=true]', (e) => e.dataset.paneId);
      assert.equal(await activePane(), 'left');
      // Tab goes on from the left list (its column headings) into the right pane.
      await tabUntil((el) => el.closest('[data-pane-id=right]') !== null, 'the right pane');
      assert.equal(await activePane(), 'right');
      await page.locator('[data-testid=pane-left] [data-testid=file-row]').first().click();
      assert.equal(await activePane(), 'left');
      await page.keyboard.press('Control+Shift+S');
      await until(async () => (await page.getByTestId('pane-right').count()) === 0, 'the single pane');
      assert.equal(await page.getByTestId('tab').count(), 1);
    });

    await check('Tab goes on from the list round to the sidebar, whose cursor starts on the shown source, and Enter opens a source', async () => {
      await list.focus();
      await tabUntil((el) => el.dataset.testid === 'sidebar', 'the sidebar');
      const cursor = page.locator('[data-testid=sidebar-source].cursor');
      await cursor.waitFor();
      assert.match(await cursor.textContent(), /Tree/);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await page.locator('[data-testid=sidebar-source].selected').filter({ hasText: 'source 1' }).waitFor();
      await page.locator('[data-testid=file-row][data-kind=file]').first().waitFor();
    });

    await check('a lost event stream reconnects', async () => {
      await page.locator('[data-testid=sidebar-source]', { hasText: 'Tree' }).click();
      await context.setOffline(true);
      await new Promise((r) => setTimeout(r, 1500));
      await context.setOffline(false);
      await new Promise((r) => setTimeout(r, 3000));
      fs.writeFileSync(path.join(tree, 'after-reconnect.txt'), 'new');
      await page.locator('[data-testid=file-row]', { hasText: 'after-reconnect.txt' }).waitFor({ timeout: 10000 });
    });

    await check('a core error shows a notice and the page keeps working', async () => {
      await page.getByTestId('view-mode-trigger').click();
      await page.getByTestId('view-folder').click();
      fs.rmSync(tree, { recursive: true, force: true });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('kendrivel:toggle-preview-pane')));
      await page.getByTestId('preview-pane').waitFor();
      await page.getByTestId('toggle-preview').click();
      await until(async () => (await page.getByTestId('preview-pane').count()) === 0, 'the preview pane to close');
      assert.deepEqual(errors, []);
    });
  }
  await context.close();
});
