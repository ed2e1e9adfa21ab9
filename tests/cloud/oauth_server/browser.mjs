// The user's browser for the sign-in tests: follows the authorize URL through the server's
// sign-in and consent pages with a cookie jar, up to the redirect to the app's callback, and then
// visits the callback as a browser would. Usage:
//   node browser.mjs <authorize-url> [--account ID] [--deny] [--state TEXT] [--drop-state]
//                    [--delay-ms N]
// It prints the callback's status line and whether the page says success.
const [url, ...rest] = process.argv.slice(2);
const flag = (name) => rest.includes(name);
const value = (name) => { const i = rest.indexOf(name); return i >= 0 ? rest[i + 1] : undefined; };

const jar = new Map();
function remember(response) {
  for (const line of response.headers.getSetCookie()) {
    const [pair] = line.split(';');
    const eq = pair.indexOf('=');
    jar.set(pair.slice(0, eq).trim(), pair.slice(eq + 1));
  }
}
const cookieHeader = () => [...jar].map(([k, v]) => `${k}=${v}`).join('; ');

let next = url;
for (let hop = 0; hop < 20; hop += 1) {
  const target = new URL(next);
  if (target.pathname.endsWith('/callback')) {
    if (value('--state') !== undefined) target.searchParams.set('state', value('--state'));
    if (flag('--drop-state')) target.searchParams.delete('state');
    const delay = Number(value('--delay-ms') ?? 0);
    if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
    // The callback host "localhost" is the IPv4 loopback, where the app listens.
    target.hostname = '127.0.0.1';
    const answer = await fetch(target, { redirect: 'manual' });
    const page = await answer.text();
    console.log(`callback ${answer.status} ${page.includes('Authentication Successful') ? 'success' : 'error'}`);
    process.exit(0);
  }
  const headers = { cookie: cookieHeader() };
  if (value('--account')) headers['x-test-account'] = value('--account');
  if (flag('--deny')) headers['x-test-decision'] = 'deny';
  const answer = await fetch(target, { redirect: 'manual', headers });
  remember(answer);
  const location = answer.headers.get('location');
  if (!location) {
    console.log(`stuck ${answer.status} ${target.pathname} ${(await answer.text()).slice(0, 400)}`);
    process.exit(1);
  }
  next = new URL(location, target).toString();
}
console.log('too many redirects');
process.exit(1);
