// What every browser page script shares: Debian's Chromium driven by playwright-core, the
// bridge's core commands as the test sees them (not through the page), the bridge's page opened
// with the uncaught errors it raises, named checks and waiting for a condition.
// A failed check is written down and the script goes on with the next; `run` ends the script
// with one summary line, and a non-zero exit when a check failed or the script itself broke off.
import { chromium } from 'playwright-core';

const outcome = { passed: 0, failed: [] };

function report(name, error) {
  outcome.failed.push(name);
  console.log(`not ok - ${name}`);
  console.log(String(error?.stack ?? error).replace(/^/gm, '  # '));
}

// Runs one named check; answers whether it passed.
export async function check(name, body) {
  try {
    await body();
  } catch (error) {
    report(name, error);
    return false;
  }
  outcome.passed++;
  console.log(`ok - ${name}`);
  return true;
}

export async function until(predicate, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (!(await predicate())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Double-clicks the target until what it opens shows: on a loaded machine the list may be drawn
// again between the two clicks, which then land on two different elements and open nothing.
export async function openByDoubleClick(target, opened, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (!(await opened.isVisible())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await target.dblclick({ timeout: 5000 }).catch(() => {});
    await opened.waitFor({ timeout: 5000 }).catch(() => {});
  }
}

// Runs a command of the palette once its entry is the one Enter picks: the list filters what is
// typed a moment later on a loaded machine.
export async function runFromPalette(page, typed, entry) {
  await page.keyboard.press('Control+k');
  await page.keyboard.type(typed);
  await page.locator('[data-testid=palette-entry][aria-selected=true]').filter({ hasText: entry }).waitFor();
  await page.keyboard.press('Enter');
}

// The element's box once it has stayed in place for 100 ms (a list or strip may still be laying
// out, or a notice coming or going), so that a pointer aimed at it lands where it was measured.
export async function settledBox(locator) {
  let box = await locator.boundingBox();
  await until(async () => {
    await new Promise((r) => setTimeout(r, 100));
    const again = await locator.boundingBox();
    const still = again.x === box.x && again.y === box.y && again.width === box.width;
    box = again;
    return still;
  }, 'the element to stay in place');
  return box;
}

// Drags `from` onto `to` once both have stayed in place: a list above them still filling in
// (sources above the scopes, a new tab's title) would otherwise move the target between the
// press and the release, and the drop would land on another row or on none.
export async function dragWhenSettled(from, to) {
  await settledBox(from);
  await settledBox(to);
  await from.dragTo(to);
}

export function bridge(origin, token) {
  const post = (route, body) =>
    fetch(`${origin}${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kendrivel-Token': token },
      body: JSON.stringify(body),
    });
  // A core command that must succeed; answers its result.
  async function core(command, args = {}) {
    const reply = await (await post(`/invoke/${encodeURIComponent(command)}`, args)).json();
    if (!reply.ok) throw new Error(`${command}: ${reply.error ?? JSON.stringify(reply)}`);
    return reply.result;
  }
  return { origin, token, url: `${origin}/#token=${token}`, post, core };
}

// `extraArgs` are further Chromium switches a script needs.
export const launchBrowser = (extraArgs = []) =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run', ...extraArgs],
  });

// A new tab of `context` on the bridge's page; `errors` collects the page's uncaught errors.
// `prepare` sees the tab before the page loads, to follow what the page does from its start.
export async function openPage(context, { url }, prepare = async () => {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await prepare(page, errors);
  await page.goto(url);
  return { page, errors };
}

// Runs the script's body with a browser, then ends the process with the summary of its checks.
export async function run(body, extraArgs = []) {
  const browser = await launchBrowser(extraArgs);
  try {
    await body(browser);
  } catch (error) {
    report('the script runs to its end', error);
  } finally {
    await browser.close();
  }
  const { passed, failed } = outcome;
  console.log(`${passed} passed, ${failed.length} failed${failed.length > 0 ? `: ${failed.join('; ')}` : ''}`);
  process.exit(failed.length > 0 || passed === 0 ? 1 : 0);
}
