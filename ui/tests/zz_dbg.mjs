import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
const [origin, token, work] = process.argv.slice(2);
const core = async (command, args = {}) => (await (await fetch(`${origin}/invoke/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kendrivel-Token': token }, body: JSON.stringify(args) })).json()).result;
const home = path.join(work, 'Home');
for (const f of ['alpha.txt', 'beta.pdf', 'notes.md', 'Photos/beach.jpg']) { fs.mkdirSync(path.dirname(path.join(home, f)), { recursive: true }); fs.writeFileSync(path.join(home, f), 'x'); }
await core('add_local_source', { path: home, name: 'Home' });
await new Promise((r) => setTimeout(r, 3000));
console.log('default sort', JSON.stringify(await core('get_default_sort')), 'view', await core('get_default_source_view'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(`${origin}/#token=${token}`);
await page.locator('[data-testid=file-row]').first().waitFor();
await new Promise((r) => setTimeout(r, 1000));
console.log('view', await page.getByTestId('view-mode-trigger').textContent());
console.log('rows', await page.$$eval('[data-testid=file-row] [data-testid=file-name]', (els) => els.map((e) => e.textContent)));
console.log('locale', await page.evaluate(() => [navigator.language, Intl.Collator().resolvedOptions().locale]));
await browser.close();
