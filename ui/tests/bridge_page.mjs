// Drives the page served by the end-to-end bridge in Debian's Chromium: the page's own shim
// calls commands and follows events, the start-up script paints the stored theme and font size
// before any module runs, and a page of another origin cannot call a command.
//   node tests/bridge_page.mjs <bridge origin> <token>
import assert from 'node:assert/strict';
import http from 'node:http';
import { bridge, check, openPage, run } from './harness.mjs';

const [origin, token] = process.argv.slice(2);
if (!origin || !token) throw new Error('usage: bridge_page.mjs <origin> <token>');
const app = bridge(origin, token);

await run(async (browser) => {
  const context = await browser.newContext();
  const { page } = await openPage(context, app);

  await check('the page reaches the core through the bridge', async () => {
    await page.getByTestId('select-source').filter({ hasText: 'Select a source to view files' }).waitFor();
    assert.equal(await page.evaluate(() => window.__KENDRIVEL__.invoke('plugin:app|version')), '1.8.2');
    assert.equal(await page.evaluate(() => window.__KENDRIVEL__.transport), 'bridge');
  });

  await check('commands answer with their reply or reject with the error text', async () => {
    const reply = await page.evaluate(() => window.__KENDRIVEL__.invoke('echo', { sourceId: 4 }));
    assert.deepEqual(reply, { sourceId: 4 });
    const failure = await page.evaluate(() =>
      window.__KENDRIVEL__.invoke('fail', { message: 'Failed to x: y' }).then(
        () => 'resolved', (error) => ({ type: typeof error, text: error })));
    assert.deepEqual(failure, { type: 'string', text: 'Failed to x: y' });
  });

  await check('an event emitted by the core reaches the page', async () => {
    const payload = await page.evaluate(async () => {
      let resolve;
      const received = new Promise((r) => { resolve = r; });
      await window.__KENDRIVEL__.listen('source-counts-changed', (d) => resolve(d.payload));
      await window.__KENDRIVEL__.invoke('emit', {
        name: 'source-counts-changed', payload: { sourceId: 3, fileCount: 12 } });
      return received;
    });
    assert.deepEqual(payload, { sourceId: 3, fileCount: 12 });
  });

  await check('a page of another origin cannot call a command', async () => {
    const events = [];
    await page.exposeFunction('recordEvent', (name) => events.push(name));
    await page.evaluate(async () => {
      for (const name of ['foreign-call', 'own-call']) {
        await window.__KENDRIVEL__.listen(name, () => window.recordEvent(name));
      }
    });
    const foreign = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end('<!doctype html><title>other</title>');
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const other = await context.newPage();
    await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const attempts = await other.evaluate(async ({ origin, token }) => {
      const body = JSON.stringify({ name: 'foreign-call' });
      const results = [];
      // With the token header (preflighted) and as a simple request (sent as is).
      for (const init of [
        { method: 'POST', headers: { 'X-Kendrivel-Token': token }, body },
        { method: 'POST', mode: 'no-cors', body },
      ]) {
        try {
          const res = await fetch(`${origin}/invoke/emit`, init);
          results.push(res.type === 'opaque' ? 'opaque' : res.status);
        } catch {
          results.push('blocked');
        }
      }
      // A WebSocket is not held back by the browser: the bridge itself must refuse the origin.
      results.push(await new Promise((resolve) => {
        const socket = new WebSocket(`${origin.replace('http', 'ws')}/channel?token=${token}`);
        socket.onopen = () => {
          socket.send(JSON.stringify({ id: 1, command: 'emit', args: { name: 'foreign-call' } }));
          resolve('opened');
        };
        socket.onerror = () => resolve('refused');
      }));
      return results;
    }, { origin, token });
    assert.equal(attempts[0], 'blocked');
    assert.equal(attempts[2], 'refused');
    await page.evaluate(() => window.__KENDRIVEL__.invoke('emit', { name: 'own-call' }));
    for (let i = 0; i < 50 && !events.includes('own-call'); i++) await page.waitForTimeout(20);
    assert.deepEqual(events, ['own-call']);
    foreign.close();
  });

  // The start-up script must have done its work while the modules are still held back.
  async function firstPaint(storage) {
    const fresh = await browser.newContext();
    await fresh.addInitScript((values) => {
      for (const [key, value] of Object.entries(values)) window.localStorage.setItem(key, value);
    }, storage);
    const held = [];
    await fresh.route('**/*.js', (route) => held.push(route));
    const p = await fresh.newPage();
    await p.goto(app.url, { waitUntil: 'commit' });
    await p.waitForFunction(() => document.documentElement.hasAttribute('data-theme'));
    const seen = await p.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      scheme: document.documentElement.style.colorScheme,
      size: document.documentElement.style.fontSize,
      interfaceStarted: window.__KENDRIVEL__ !== undefined,
    }));
    for (const route of held) await route.continue();
    await fresh.close();
    return seen;
  }

  await check('the stored theme and font size apply before the interface starts', async () => {
    assert.deepEqual(
      await firstPaint({ 'kendrivel-theme-id': 'gruvbox-light', 'kendrivel-font-size': 'large' }),
      { theme: 'gruvbox-light', scheme: 'light', size: '18px', interfaceStarted: false });
    assert.deepEqual(await firstPaint({}),
      { theme: 'catppuccin-mocha', scheme: 'dark', size: '16px', interfaceStarted: false });
    assert.deepEqual(
      await firstPaint({ 'kendrivel-theme-id': 'no-such-theme', 'kendrivel-font-size': 'huge' }),
      { theme: 'no-such-theme', scheme: 'dark', size: '16px', interfaceStarted: false });
  });
});
