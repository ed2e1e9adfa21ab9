// The interface's listing on a large source, measured in headless Chromium against the real
// executable in headless end-to-end mode (run through bench/ui_listing_bench.sh):
//   node bench/ui_listing_bench.mjs index   <executable> <tree> <catalogue folder>
//   node bench/ui_listing_bench.mjs measure <executable> <catalogue folder>
// "index" adds the tree as a source through the bridge and waits for its first index; "measure"
// opens the page on that catalogue and prints the figures.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [mode, executable, ...rest] = process.argv.slice(2);
const usage = 'usage: ui_listing_bench.mjs index <executable> <tree> <catalogue> | measure <executable> <catalogue>';
if (!executable || (mode === 'index' && rest.length !== 2) || (mode === 'measure' && rest.length !== 1)) {
  throw new Error(usage);
}
const catalogue = path.resolve(rest[rest.length - 1]);

// Starts the executable in test mode on the catalogue and resolves with its bridge.
function startApp() {
  const home = path.join(catalogue, 'home');
  fs.mkdirSync(path.join(catalogue, 'data'), { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    KENDRIVEL_DATA_DIR: path.join(catalogue, 'data'),
    KENDRIVEL_E2E: '1',
    KENDRIVEL_E2E_BRIDGE: '127.0.0.1:0',
    KENDRIVEL_E2E_HEADLESS: '1',
  };
  delete env.XDG_RUNTIME_DIR;
  const child = spawn(executable, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.on('exit', (code) => reject(new Error(`the executable ended (${code}) before its bridge line: ${text}`)));
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /E2E bridge (http:\/\/127\.0\.0\.1:\d+)\/ token=(\S+)/.exec(text);
      if (!found) return;
      child.removeAllListeners('exit');
      child.stdout.resume();
      resolve({ child, origin: found[1], token: found[2] });
    });
  });
}

async function stopApp({ child }) {
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

async function invoke(app, command, args = {}) {
  const response = await fetch(`${app.origin}/invoke/${command}`, {
    method: 'POST',
    headers: { 'X-Kendrivel-Token': app.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const reply = await response.json();
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.result;
}

// Resolves with the payload of the first event of that name that passes the test.
async function nextEvent(app, name, test, signal) {
  const response = await fetch(`${app.origin}/events?token=${encodeURIComponent(app.token)}`, { signal });
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const chunk of response.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const message = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const data = message.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5)).join('\n');
      if (!data) continue;
      const { event, payload } = JSON.parse(data);
      if (event === name && test(payload)) return payload;
    }
  }
  throw new Error(`the event stream ended before "${name}"`);
}

async function index(tree) {
  const app = await startApp();
  try {
    const stop = new AbortController();
    let sourceId = null;
    const complete = nextEvent(app, 'indexing-complete', (p) => sourceId === null || p.sourceId === sourceId, stop.signal);
    const started = Date.now();
    const added = await invoke(app, 'add_local_source', { path: tree });
    if (added.type !== 'success') throw new Error(`add_local_source: ${JSON.stringify(added)}`);
    sourceId = added.source.id;
    const done = await complete;
    stop.abort();
    console.log(`indexed ${done.fileCount} files in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  } finally {
    await stopApp(app);
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const figures = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const f = (v) => v.toFixed(1);
  return `median ${f(percentile(sorted, 0.5))} ms, p95 ${f(percentile(sorted, 0.95))} ms, max ${f(sorted[sorted.length - 1])} ms`;
};

// What the frames of a scroll cost, from Chromium's trace between the page's scroll marks.
// Chromium begins a frame on the renderer's main thread (ProxyMain::BeginMainFrame): scroll
// events, the page's script, animation-frame callbacks, style, layout, paint and the commit to
// the compositor all run inside it. Per frame this gives
// - `main`: that work on the main thread, from the frame's begin to its commit, and `mainCpu`:
//   the thread's CPU time in it (what the work costs when no other process takes the core);
// - `busy`: every task the main thread ran from this frame's begin to the next one's (the frame
//   and whatever else came between, such as replies of the core and timers);
// - `compositor`: the tasks of the renderer's compositor thread in the same span, and `raster`:
//   the time raster workers spent drawing tiles in it.
// `draws` are the gaps between the compositor's frames (DrawFrame): a gap over 1.5 frames of
// 60 Hz is a frame that missed its deadline. `phases` is the main thread's frame time by phase.
// `tasks` are the main thread's top-level tasks (each counted once).
const TASK_NAMES = new Set(['ThreadControllerImpl::RunTask', 'RunTask']);
const PHASES = {
  FunctionCall: 'script', EventDispatch: 'script', FireAnimationFrame: 'script', TimerFire: 'script',
  BlinkScheduler_PerformMicrotaskCheckpoint: 'script', MajorGC: 'script', MinorGC: 'script',
  UpdateLayoutTree: 'style', Layout: 'layout', PrePaint: 'prepaint', Paint: 'paint', Layerize: 'layerize', Commit: 'commit',
};
function frameCosts(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const marks = events.filter((e) => e.cat === 'blink.user_timing' && e.name.startsWith('scroll-'));
  const start = marks.find((e) => e.name === 'scroll-start');
  const from = start.ts;
  const to = marks.find((e) => e.name === 'scroll-end').ts;
  // The page's renderer is the process whose main thread set the marks.
  const pid = start.pid;
  const threadId = (name) => events.find((e) => e.name === 'thread_name' && e.pid === pid && e.args?.name === name)?.tid;
  const [mainTid, compositorTid] = [start.tid, threadId('Compositor')];
  const spans = events
    .filter((e) => e.ph === 'X' && e.pid === pid && e.ts >= from && e.ts <= to)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Tasks that no other task of their thread contains.
  const topTasks = (tid) => {
    let end = -Infinity;
    return spans.filter((e) => {
      if (e.tid !== tid || !TASK_NAMES.has(e.name) || e.ts < end) return false;
      end = e.ts + e.dur;
      return true;
    });
  };
  const mainTasks = topTasks(mainTid);
  const compositorTasks = topTasks(compositorTid);
  const begins = spans.filter((e) => e.tid === mainTid && e.name === 'ProxyMain::BeginMainFrame');
  const sumIn = (list, low, high) => list.reduce((s, e) => s + (e.ts >= low && e.ts < high ? e.dur : 0), 0) / 1000;
  const rasters = spans.filter((e) => e.name === 'RasterTask');
  const frames = begins.map((frame, i) => {
    const next = begins[i + 1]?.ts ?? to;
    return {
      main: frame.dur / 1000,
      mainCpu: (frame.tdur ?? frame.dur) / 1000,
      busy: sumIn(mainTasks, frame.ts, next),
      compositor: sumIn(compositorTasks, frame.ts, next),
      raster: sumIn(rasters, frame.ts, next),
    };
  });
  // Self time of each main-thread event inside a frame, given to the phase of the nearest
  // enclosing event that has one.
  const phases = {};
  const stack = [];
  for (const e of spans) {
    if (e.tid !== mainTid) continue;
    while (stack.length && stack[stack.length - 1].end <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    const inFrame = e.name === 'ProxyMain::BeginMainFrame' || parent?.inFrame;
    const entry = { end: e.ts + e.dur, inFrame, phase: PHASES[e.name] ?? parent?.phase ?? 'other' };
    if (inFrame) {
      phases[entry.phase] = (phases[entry.phase] ?? 0) + e.dur / 1000;
      if (parent?.inFrame) phases[parent.phase] -= e.dur / 1000;
    }
    stack.push(entry);
  }
  const drawTimes = events
    .filter((e) => e.name === 'DrawFrame' && e.pid === pid && e.tid === compositorTid && e.ts >= from && e.ts <= to)
    .map((e) => e.ts);
  const draws = drawTimes.slice(1).map((t, i) => (t - drawTimes[i]) / 1000);
  return { frames, phases, draws, tasks: mainTasks.map((e) => e.dur / 1000) };
}

// Helpers installed in the page: the row under the top of the list, and the scroll position that
// shows a given row there. A long list's scroll track is shorter than its rows, so rows are found
// by looking rather than by multiplying.
async function installScrollHelpers(page) {
  await page.evaluate(() => {
    const list = () => document.querySelector('[data-testid=file-list]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__topRow = () => {
      const el = list();
      const box = el.getBoundingClientRect();
      const header = el.querySelector('.header')?.offsetHeight ?? 0;
      const hit = document.elementFromPoint(box.left + 40, box.top + header + 2)?.closest('[data-index]');
      return hit ? Number(hit.dataset.index) : -1;
    };
    window.__scrollTopFor = async (row) => {
      const el = list();
      let [low, high] = [0, el.scrollHeight - el.clientHeight];
      while (high - low > 1) {
        const middle = Math.floor((low + high) / 2);
        el.scrollTop = middle;
        await frame();
        if (window.__topRow() < row) low = middle;
        else high = middle;
      }
      return high;
    };
  });
}

// Scrolls the flat list from row `from` to row `to` in 400 animation frames, the same number of
// rows each frame, under Chromium's trace: the intervals between animation frames, what the
// frames cost (`frameCosts`), the placeholder rows drawn and those of them in view. Finding the scroll positions of the
// rows scrolls the list over them, which fetches them; with `unfetched` the page is opened again
// after that, so that the pass scrolls over rows not fetched yet.
async function scrollPass(browser, page, from, to, unfetched = false) {
  const stops = await page.evaluate(async ([from, to]) => {
    const found = [];
    for (let k = 0; k <= 10; k++) found.push(await window.__scrollTopFor(from + (k / 10) * (to - from)));
    return found;
  }, [from, to]);
  if (unfetched) {
    await page.reload();
    await openFlatList(page);
  }
  await browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
                 'toplevel', 'benchmark', 'blink.user_timing'],
  });
  const scroll = await page.evaluate(async (stops) => {
    const el = document.querySelector('[data-testid=file-list]');
    // The scroll position a fraction of the way through the rows, between the measured stops.
    const at = (f) => {
      const k = Math.min(9, Math.floor(f * 10));
      return stops[k] + (f * 10 - k) * (stops[k + 1] - stops[k]);
    };
    el.scrollTop = stops[0];
    await new Promise((r) => requestAnimationFrame(r));
    const intervals = [];
    const steps = 400;
    let placeholders = 0;
    let inView = 0;
    performance.mark('scroll-start');
    let last = performance.now();
    for (let i = 1; i <= steps; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      intervals.push(now - last);
      last = now;
      const skeletons = document.querySelectorAll('[data-testid=skeleton-row]');
      placeholders += skeletons.length;
      const box = el.getBoundingClientRect();
      for (const row of skeletons) {
        const { top, bottom } = row.getBoundingClientRect();
        if (bottom > box.top && top < box.bottom) inView++;
      }
      el.scrollTop = at(i / steps);
    }
    await new Promise((r) => requestAnimationFrame(r));
    performance.mark('scroll-end');
    return { rows: window.__topRow(), intervals, placeholders, inView };
  }, stops);
  const costs = frameCosts(await browser.stopTracing());
  await page.evaluate(() => performance.clearMarks());
  return { ...scroll, ...costs, fromTop: stops[0], toTop: stops[10] };
}

const MISSED_MS = 1.5 * (1000 / 60);
const over = (values, limit) => values.filter((v) => v > limit).length;

function printPass(title, pass) {
  const column = (name) => pass.frames.map((f) => f[name]);
  const main = column('main');
  const phases = Object.entries(pass.phases)
    .sort((a, b) => b[1] - a[1])
    .map(([phase, ms]) => `${phase} ${(ms / pass.frames.length).toFixed(1)}`)
    .join(', ');
  console.log(`${title}, ${pass.placeholders} placeholder rows drawn, ${pass.inView} of them in view`);
  console.log(`  intervals between animation frames: ${figures(pass.intervals)}, ${over(pass.intervals, MISSED_MS)} over ${MISSED_MS.toFixed(1)} ms`);
  console.log(`  frame cost, main thread from begin to commit: ${figures(main)}, ${over(main, 16)} over 16 ms (${main.length} frames)`);
  console.log(`  the same in the main thread's CPU time: ${figures(column('mainCpu'))}, ${over(column('mainCpu'), 16)} over 16 ms`);
  console.log(`  main thread busy per frame (the frame and the tasks until the next): ${figures(column('busy'))}`);
  console.log(`  compositor thread per frame: ${figures(column('compositor'))}; raster per frame: ${figures(column('raster'))}`);
  console.log(`  missed frames (compositor draws more than ${MISSED_MS.toFixed(1)} ms apart): ${over(pass.draws, MISSED_MS)} of ${pass.draws.length + 1} draws`);
  console.log(`  main thread per frame by phase, mean ms: ${phases}`);
  console.log(`  renderer main-thread tasks while scrolling: ${pass.tasks.length}, ${figures(pass.tasks)}, ${over(pass.tasks, 16)} over 16 ms`);
}

// The two scroll passes over the flat list. Fast scrolling passes rows before they arrive; the
// second pass goes again over rows that were fetched while the list rested, so that it shows
// what drawing real rows costs.
async function scrollFigures(browser, page) {
  const first = await scrollPass(browser, page, 0, 10000, true);
  printPass(`scrolling ${first.rows} rows not fetched before in ${first.intervals.length} animation frames`, first);
  await page.evaluate(async ([low, high]) => {
    const el = document.querySelector('[data-testid=file-list]');
    for (let step = 0; step <= 15; step++) {
      el.scrollTop = high - (step / 15) * (high - low);
      await new Promise((r) => setTimeout(r, 500));
    }
  }, [await page.evaluate(() => window.__scrollTopFor(7000)), first.toTop]);
  const back = await scrollPass(browser, page, 7000, 10000);
  printPass(`scrolling again over ${back.rows - 7000} rows fetched while the list rested`, back);
}

// The flat list on screen, from a page just opened, with the scroll helpers installed.
async function openFlatList(page) {
  const firstRow = page.locator('[data-testid=file-row]').first();
  await firstRow.waitFor({ timeout: 60000 });
  if ((await firstRow.getAttribute('data-kind')) !== 'file') {
    await page.getByTestId('view-mode-trigger').click();
    await page.getByTestId('view-flat').click();
    await page.locator('[data-testid=file-row][data-kind=file]').first().waitFor({ timeout: 60000 });
  }
  await installScrollHelpers(page);
}

// The same passes with frames made as fast as their work allows rather than at the display's
// 60 Hz: there an animation frame's interval is what the frame costs.
async function unpacedScrollFigures(app) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--disable-frame-rate-limit', '--disable-gpu-vsync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${app.origin}/#token=${app.token}`);
    await openFlatList(page);
    console.log('frames made as fast as they can be (--disable-frame-rate-limit --disable-gpu-vsync):');
    await scrollFigures(browser, page);
  } finally {
    await browser.close();
  }
}

// The end of the flat list is reached: End on the list, then the scroll bar pulled to the bottom,
// both show the last row as a file; Home goes back to the first.
async function checkEnds(page, total) {
  const list = page.getByTestId('file-list');
  const lastRow = page.locator(`[data-testid=file-row][data-index="${total - 1}"]`);
  await list.focus();
  await page.keyboard.press('End');
  await lastRow.waitFor({ timeout: 30000 });
  const shown = async () => {
    const [row, box] = await Promise.all([lastRow.boundingBox(), list.boundingBox()]);
    return row !== null && row.y >= box.y && row.y + row.height <= box.y + box.height + 0.5;
  };
  if (!(await shown())) throw new Error('End did not bring the last row into view');
  const name = await lastRow.getAttribute('data-file-name');
  await page.keyboard.press('Home');
  await page.locator('[data-testid=file-row][data-index="0"]').waitFor({ timeout: 30000 });
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await lastRow.waitFor({ timeout: 30000 });
  if (!(await shown())) throw new Error('scrolling to the bottom did not show the last row');
  const track = await list.evaluate((el) => el.scrollHeight);
  console.log(`the end of the list: End and the bottom of the scroll track (${track} px) show row ${total} of ${total}, "${name}"`);
  await list.evaluate((el) => (el.scrollTop = 0));
}

const FIRST_OPENINGS = 5;
const FIRST_ROWS_TARGET_MS = 300;

// Resolves with the first listing row the page draws, and the frame that shows it, in the
// page's own clock (see `openPage`).
const firstRowShown = (page) =>
  page.waitForEvent('console', { predicate: (m) => m.text().startsWith('bench-first-row '), timeout: 60000 })
    .then((m) => JSON.parse(m.text().slice('bench-first-row '.length)));

// Opens the page in a new browser context; resolves with the context, the page and when its
// first listing row showed.
async function openPage(browser, app) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    // The first listing row, and the frame that shows it, told on the console: nothing is
    // evaluated in the page while it opens, so the measuring costs the page nothing.
    new MutationObserver((_, observer) => {
      const first = document.querySelector('[data-testid=file-row]');
      if (!first) return;
      observer.disconnect();
      const row = performance.now();
      requestAnimationFrame(() => {
        const shown = { row, frame: performance.now(), kind: first.dataset.kind };
        console.log(`bench-first-row ${JSON.stringify(shown)}`);
      });
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  const shown = firstRowShown(page);
  await page.goto(`${app.origin}/#token=${app.token}`);
  return { context, page, shown: await shown };
}

// The start location shows the source's folders: the flat list of all its files is one click
// away, and the time to it is told.
async function showFlatList(page, kind, total) {
  if (kind === 'file') return;
  await page.getByTestId('view-mode-trigger').click();
  const clicked = await page.evaluate(() => performance.now());
  await page.getByTestId('view-flat').click();
  await page.locator('[data-testid=file-row][data-kind=file]').first().waitFor({ timeout: 60000 });
  const shown = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  console.log(`flat list of ${total} files on screen ${Math.round(shown - clicked)} ms after the click`);
}

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                       '--disable-component-update', '--disable-sync', '--no-first-run'];

async function measure() {
  const app = await startApp();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  try {
    const total = await invoke(app, 'list_sources').then((list) => list.reduce((n, s) => n + (s.fileCount ?? 0), 0));
    console.log(`catalogue: ${total} files`);
    // The first opening swings from run to run: it is made several times, each in a fresh
    // browser context (nothing cached, no compiled script kept), and the median is the figure.
    const openings = [];
    for (let i = 1; i < FIRST_OPENINGS; i++) {
      const opened = await openPage(browser, app);
      openings.push(opened.shown);
      await opened.context.close();
    }
    const { context, page, shown: first } = await openPage(browser, app);
    openings.push(first);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const frames = openings.map((o) => o.frame);
    console.log(`first opening, ${openings.length} times in fresh contexts: first ${first.kind} row on screen ${frames.map(Math.round).join(', ')} ms after navigation`);
    console.log(`first opening: first ${first.kind} row drawn ${Math.round(median(openings.map((o) => o.row)))} ms, on screen ${Math.round(median(frames))} ms after navigation (medians)`);
    const onScreen = Math.round(median(frames));
    console.log(`target: first rows on screen after the first opening <= ${FIRST_ROWS_TARGET_MS} ms: ${onScreen} ms (${onScreen <= FIRST_ROWS_TARGET_MS ? 'met' : 'MISSED'})`);
    await showFlatList(page, first.kind, total);
    const second = firstRowShown(page);
    await page.reload();
    const { row, frame, kind } = await second;
    console.log(`second opening: first ${kind} row drawn ${Math.round(row)} ms, on screen ${Math.round(frame)} ms after navigation`);
    await showFlatList(page, kind, total);

    await installScrollHelpers(page);
    await checkEnds(page, total);

    console.log('frames at the display\'s 60 Hz:');
    await scrollFigures(browser, page);
    await context.close();
    await unpacedScrollFigures(app);
  } finally {
    await browser.close();
    await stopApp(app);
  }
}

if (mode === 'index') await index(path.resolve(rest[0]));
else if (mode === 'measure') await measure();
else throw new Error(usage);
