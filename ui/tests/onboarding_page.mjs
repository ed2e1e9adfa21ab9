// The onboarding and help of the window in Debian's Chromium against the real executable's test
// bridge, on a catalogue whose first run is not completed yet:
//   node tests/onboarding_page.mjs <bridge origin> <token> <home> <mail record> first|restarted
// "first": the welcome with its suggested folders, the walkthrough over the window, the welcome
// and the tour replayed from the menu, Help with its search and links, About, What's New, Send
// Feedback through the mail program (which appends what it is asked to open to <mail record>),
// and the keys of the shortcut list that the other page scripts do not press.
// "restarted": a later start after an update: no welcome, and What's New at the newest release.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, home, mailRecord, phase] = process.argv.slice(2);
if (!origin || !token || !home || !mailRecord || !phase) throw new Error('usage: onboarding_page.mjs <origin> <token> <home> <mail record> first|restarted');
const app = bridge(origin, token);
const { core } = app;
// What the application menu's items send.
const menu = async (event) => assert.equal((await (await app.post('/emit', { event })).json()).ok, true);
// With KENDRIVEL_PAGE_SHOTS set to a folder, the dialogs are photographed there as they are checked.
const shot = (page, name) => (process.env.KENDRIVEL_PAGE_SHOTS ? page.screenshot({ path: `${process.env.KENDRIVEL_PAGE_SHOTS}/${name}.png` }) : null);
const mails = () => (existsSync(mailRecord) ? readFileSync(mailRecord, 'utf8').split('\n').filter((l) => l !== '') : []);

async function restarted(context) {
  await check("a start after an update shows no welcome and opens What's New at the newest release", async () => {
    const { page, errors } = await openPage(context, app);
    const dialog = page.getByTestId('whats-new-dialog');
    await dialog.waitFor();
    assert.equal(await page.getByTestId('welcome-screen').count(), 0);
    assert.equal((await dialog.locator('[aria-current]').textContent()).trim().startsWith('1.8.2'), true);
    await until(async () => (await core('get_last_seen_release_notes')) === '1.8.2', 'the running version stored');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });
}

async function welcome(page) {
  await check('the welcome shows in place of the window, its step icons as large as their titles', async () => {
    await page.getByTestId('welcome-step-1').waitFor();
    assert.equal(await page.getByTestId('main-layout').count(), 0);
    // What indexing does, and no promise that files never move: the window moves and copies them.
    const points = await page.locator('[data-testid=welcome-step-1] .points').textContent();
    assert.match(points, /Adding a source never moves, copies or changes a file/);
    assert.doesNotMatch(points, /never relocated/);
    const sizes = await page.locator('[data-testid=welcome-step-1] .points li').evaluateAll((items) =>
      items.map((li) => ({ icon: li.querySelector('svg').getBoundingClientRect().height, title: parseFloat(getComputedStyle(li.querySelector('strong')).lineHeight) || li.querySelector('strong').getBoundingClientRect().height })),
    );
    assert.equal(sizes.length, 3);
    await shot(page, 'welcome');
    for (const { icon, title } of sizes) assert.ok(icon >= 18 && icon >= title * 0.85, `icon ${icon} px beside a title line of ${title} px`);
    // The first run cannot be left with Escape.
    await page.keyboard.press('Escape');
    await page.getByTestId('welcome-continue').click();
  });

  await check("the second step suggests the user's own folders, adds one and marks it added", async () => {
    const documents = page.getByTestId('welcome-quick-pick-documents');
    await documents.waitFor();
    assert.equal(await documents.getAttribute('title'), `${home}/Documents`);
    assert.equal(await page.getByTestId('welcome-quick-pick-downloads').count(), 1);
    // No Desktop folder in this home: no chip for it.
    assert.equal(await page.getByTestId('welcome-quick-pick-desktop').count(), 0);
    await documents.click();
    await page.getByTestId('welcome-added-sources').getByText('1 source').waitFor();
    await until(async () => await documents.isDisabled(), 'the chip of an added folder disabled');
    // A network server is offered beside the folders and cloud accounts, through the usual form.
    await page.getByTestId('welcome-add-network').click();
    const form = page.getByTestId('network-source-dialog');
    await form.waitFor();
    const offered = await form.getByTestId('network-protocol').locator('option:not([disabled])').allTextContents();
    assert.ok(offered.some((o) => o.includes('WebDAV')) && offered.some((o) => o.includes('S3')), offered.join(', '));
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    await page.getByTestId('welcome-step-2').waitFor();
    await page.getByTestId('welcome-continue').click();
    await page.getByTestId('welcome-step-3').getByText('Indexing has started.', { exact: false }).waitFor();
    await page.getByTestId('welcome-take-tour').click();
    await page.getByTestId('main-layout').waitFor();
    await until(async () => (await core('get_first_run_completed')) === true, 'the finished welcome stored');
    // The window opens on the folder added in the welcome.
    const added = page.getByTestId('sidebar-source').filter({ hasText: 'Documents' });
    await until(async () => /\bselected\b/.test((await added.getAttribute('class')) ?? ''), 'the added folder selected');
    await page.getByTestId('file-view').waitFor();
    assert.equal(await page.getByTestId('select-source').count(), 0);
  });
}

const card = (page) => page.getByTestId('walkthrough');
const atStep = (page, id) => until(async () => (await card(page).getAttribute('data-step').catch(() => null)) === id && (await card(page).evaluate((el) => getComputedStyle(el).opacity)) === '1', `walkthrough step ${id}`);

async function walkthrough(page) {
  await check('the tour starts after the welcome: a centred card over a dimmed window, then a spotlight on the sources', async () => {
    await atStep(page, 'how-it-works');
    assert.equal(await page.getByTestId('walkthrough-dim').count(), 1);
    assert.equal(await page.getByTestId('walkthrough-back').count(), 0);
    const box = await card(page).boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 1 && Math.abs(box.y + box.height / 2 - 400) <= 1, JSON.stringify(box));
    // Enter moves on while the card has the focus; the window's shortcuts wait.
    await page.keyboard.press('Enter');
    await atStep(page, 'sources-panel');
    await until(async () => (await page.getByTestId('walkthrough-dim').count()) === 4, 'the spotlight dimming around the sources');
    await shot(page, 'walkthrough');
    const heading = await page.locator('[data-walkthrough=sources-panel]').boundingBox();
    const beside = await card(page).boundingBox();
    assert.equal(Math.round(beside.x), Math.round(heading.x + heading.width + 20));
    await page.keyboard.press('Control+t');
    assert.equal(await page.getByTestId('tab').count(), 1, 'Ctrl+T does nothing during the tour');
    await page.getByTestId('walkthrough-next').click();
    await atStep(page, 'filter-bar');
  });

  await check('the tour moves on by itself when a filter is set and when a scope is saved, and ends as completed', async () => {
    await page.getByTestId('name-search-input').fill('report');
    await atStep(page, 'save-scope');
    await page.getByTestId('save-as-scope').click();
    await page.getByTestId('scope-name-input').fill('Reports');
    await page.getByTestId('scope-save-confirm').click();
    await atStep(page, 'saved-scopes');
    await page.getByTestId('walkthrough-next').click();
    await atStep(page, 'send-feedback');
    await page.getByTestId('walkthrough-back').click();
    await atStep(page, 'saved-scopes');
    await page.getByTestId('walkthrough-next').click();
    await atStep(page, 'send-feedback');
    assert.equal((await page.getByTestId('walkthrough-next').textContent()).trim(), 'Done');
    await page.getByTestId('walkthrough-next').click();
    await card(page).waitFor({ state: 'detached' });
    await until(async () => (await core('get_walkthrough_status')) === 'completed', 'the completed status stored');
    await page.getByTestId('name-search-clear').click();
  });

  await check('"Show App Walkthrough" runs it again; Escape asks before skipping, and Skip stores "skipped"', async () => {
    await menu('open-walkthrough');
    await atStep(page, 'how-it-works');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Skip walkthrough confirmation' }).waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'How Kendrivel works' }).waitFor();
    assert.equal(await card(page).getAttribute('data-step'), 'how-it-works');
    await page.keyboard.press('Escape');
    await page.getByTestId('walkthrough-skip').click();
    await card(page).waitFor({ state: 'detached' });
    await until(async () => (await core('get_walkthrough_status')) === 'skipped', 'the skipped status stored');
  });

  await check('"Show Welcome Tour" floats the welcome over the window; Escape closes it', async () => {
    await menu('open-welcome');
    const screen = page.locator('[data-testid=welcome-screen][data-welcome-mode=replay]');
    await screen.waitFor();
    await page.getByTestId('welcome-step-1').waitFor();
    await page.keyboard.press('Escape');
    await screen.waitFor({ state: 'detached' });
  });
}

const currentTopic = async (page) => (await page.getByTestId('help-dialog').locator('[aria-current=page]').textContent()).trim();

async function help(page) {
  const dialog = page.getByTestId('help-dialog');
  await check('F1 opens Help at Getting Started with the focus in its search; the search finds by title and keyword', async () => {
    await page.getByTestId('file-view').click({ position: { x: 5, y: 5 } }).catch(() => {});
    await page.keyboard.press('F1');
    await dialog.waitFor();
    assert.equal(await currentTopic(page), 'Getting Started');
    await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))) === 'help-search', 'the search focused');
    await shot(page, 'help');
    await page.keyboard.type('hotkeys');
    assert.deepEqual((await page.getByTestId('help-topic').allTextContents()).map((t) => t.trim()), ['Keyboard Shortcuts']);
    await page.getByTestId('help-search').fill('zzzz');
    await dialog.getByText('No results found').waitFor();
    assert.match(await page.getByTestId('help-article').textContent(), /Three ideas/);
    await page.getByTestId('help-search').fill('');
    assert.equal(await page.getByTestId('help-topic').count(), 22);
  });

  await check('a link to another topic opens it, the arrows walk the list, and Escape closes', async () => {
    await page.getByTestId('help-article').locator('a[href="#topic:adding-sources"]').first().click();
    assert.equal(await currentTopic(page), 'Adding Sources');
    await page.getByTestId('help-article').getByRole('heading', { name: 'Skip patterns' }).waitFor();
    await page.getByTestId('help-topic').filter({ hasText: 'Adding Sources' }).focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await currentTopic(page), 'Filtering Files');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await currentTopic(page), 'Views');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('the menu\'s "Help" opens it too, and the command palette closes it', async () => {
    await menu('open-help');
    await dialog.waitFor();
    await page.keyboard.press('Control+k');
    await page.getByTestId('command-palette').waitFor();
    await dialog.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
  });

  await check("Preferences' help button opens Help at the Preferences topic", async () => {
    await page.keyboard.press('Control+,');
    await page.getByTestId('preferences-dialog').waitFor();
    await page.getByRole('button', { name: 'Help with settings' }).click();
    await dialog.waitFor();
    await page.getByTestId('preferences-dialog').waitFor({ state: 'detached' });
    assert.equal(await currentTopic(page), 'Preferences');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
}

async function aboutAndWhatsNew(page) {
  const about = page.getByTestId('about-dialog');
  const whatsNew = page.getByTestId('whats-new-dialog');
  await check('About names the version, shows the icon and checks for updates', async () => {
    await menu('open-about');
    await about.waitFor();
    assert.equal((await page.getByTestId('about-version').textContent()).trim(), 'Version 1.8.2');
    await shot(page, 'about');
    assert.ok(await about.locator('img').evaluate((img) => img.complete && img.naturalWidth > 0), 'the application icon loads');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close about dialog');
    // This build has no update service: the dialog says so and offers to try again.
    await about.getByRole('button', { name: 'Check for Updates' }).click();
    await about.getByRole('button', { name: 'Try Again' }).waitFor();
    const answer = (await page.getByTestId('about-update').textContent()).replace(/\s+/g, ' ').trim();
    assert.equal(answer, 'Update check failed Failed to build updater: updates are not configured in this build Try Again');
    await shot(page, 'about-update-not-configured');
  });

  await check("About's What's New closes it and shows the newest release; the arrows stop at the ends", async () => {
    await page.getByTestId('about-whats-new').click();
    await whatsNew.waitFor();
    await about.waitFor({ state: 'detached' });
    const current = async () => (await whatsNew.locator('[aria-current]').textContent()).replace(/\s+/g, ' ').trim();
    assert.equal(await current(), '1.8.2 2026-11-07');
    await page.keyboard.press('ArrowUp');
    assert.equal(await current(), '1.8.2 2026-11-07');
    await page.keyboard.press('ArrowDown');
    assert.match(await current(), /^1\.8\.1/);
    assert.match(await page.getByTestId('whats-new-notes').textContent(), /PDF engine/);
    await page.getByTestId('whats-new-version').last().click();
    await page.keyboard.press('ArrowDown');
    assert.match(await current(), /^1\.2\.0/);
    await page.getByRole('button', { name: "Close what's new" }).click();
    await whatsNew.waitFor({ state: 'detached' });
    await menu('open-whats-new');
    await whatsNew.waitFor();
    assert.match(await current(), /^1\.8\.2/);
    await page.keyboard.press('Escape');
    await whatsNew.waitFor({ state: 'detached' });
  });
}

async function feedback(page) {
  const dialog = page.getByTestId('feedback-dialog');
  const returnToWindow = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await check('Send Feedback hands the message to the mail program once and thanks the user on return', async () => {
    await page.locator('[data-walkthrough=send-feedback]').click();
    await dialog.waitFor();
    await page.getByTestId('feedback-summary').fill('   ');
    assert.ok(await page.getByTestId('feedback-send').isDisabled(), 'a blank summary cannot be sent');
    await page.getByTestId('feedback-summary').fill('Q&A? works');
    await page.getByTestId('feedback-details').fill('First line\nsecond line');
    await shot(page, 'feedback');
    await page.getByTestId('feedback-summary').press('Enter');
    await page.getByTestId('feedback-summary').press('Enter').catch(() => {});
    await dialog.waitFor({ state: 'detached' });
    await until(async () => mails().length > 0, 'the mail program opened');
    await new Promise((r) => setTimeout(r, 500));
    const sent = mails();
    assert.equal(sent.length, 1, sent.join('\n'));
    const url = new URL(sent[0]);
    assert.equal(url.protocol, 'mailto:');
    assert.equal(url.searchParams.get('subject'), 'Kendrivel Feedback: Q&A? works');
    assert.equal(url.searchParams.get('body'), 'First line\nsecond line\n\n---\nApp: Kendrivel 1.8.2\nOS: Linux');
    await returnToWindow();
    await page.getByTestId('feedback-thanks').getByText('Thank you!').waitFor();
    await page.getByRole('button', { name: "You're welcome" }).click();
    await page.getByTestId('feedback-thanks').waitFor({ state: 'detached' });
  });

  await check('a cancelled feedback shows no thank-you on return', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kendrivel:send-feedback')));
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await returnToWindow();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.getByTestId('feedback-thanks').count(), 0);
  });
}

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (phase === 'restarted') return restarted(context);
  const { page, errors } = await openPage(context, app);
  await welcome(page);
  await walkthrough(page);
  await help(page);
  await aboutAndWhatsNew(page);
  await feedback(page);
  await check('the page raised no errors', async () => assert.deepEqual(errors, []));
});
