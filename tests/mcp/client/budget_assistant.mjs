// Assistants' limits over a source of 10,000 files: the official MCP client and the Inspector's
// CLI drive `kendrivel --mcp`. Every result, text and structured content together, is counted in
// tokens with the o200k_base and cl100k_base encodings; every listing is paged to its end in each
// mode and order; refused messages are answered under their id; requests that are not requests
// get JSON-RPC errors. Prints the figures and one "ok"/"not ok" line per check; exits non-zero
// when any failed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import { promisify } from 'node:util';
import { getEncoding } from 'js-tiktoken';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [executable, fixtureJson] = process.argv.slice(2);
const fixture = JSON.parse(fixtureJson);
// What assistants allow a tool result, and the margin the server keeps below it.
const kAssistantLimit = 25_000;
const kWithMargin = 22_000;
const encodings = ['o200k_base', 'cl100k_base'].map((name) => [name, getEncoding(name)]);

let failed = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n${error.stack}`);
  }
}

// The tokens of a whole result as the client reads it, in each encoding.
function tokensOf(result) {
  const text = JSON.stringify(result);
  return Object.fromEntries(encodings.map(([name, encoding]) => [name, encoding.encode(text).length]));
}
const largest = new Map();  // tool -> { o200k_base, cl100k_base, bytes, arguments }
function measure(tool, args, result) {
  const tokens = tokensOf(result);
  const bytes = Buffer.byteLength(JSON.stringify(result));
  const worst = Math.max(...Object.values(tokens));
  assert.ok(worst <= kWithMargin, `${tool} ${JSON.stringify(args)}: ${JSON.stringify(tokens)} tokens`);
  const known = largest.get(tool);
  if (!known || worst > Math.max(known.o200k_base, known.cl100k_base)) {
    largest.set(tool, { ...tokens, bytes, arguments: JSON.stringify(args) });
  }
}

const transport = new StdioClientTransport({ command: executable, args: ['--mcp'], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'budget-assistant', version: '1.0.0' });
await client.connect(transport);
const kPatient = { timeout: 120_000 };

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args }, undefined, kPatient);
  measure(name, args, result);
  assert.equal(result.content.length, 1);
  if (!result.isError) assert.deepEqual(result.structuredContent, JSON.parse(result.content[0].text));
  return result;
};
const json = async (name, args) => {
  const result = await call(name, args);
  assert.equal(result.isError, false, result.content[0].text);
  return result.structuredContent;
};

// Until the catalogue holds every file and the content index finds every file of the word.
async function waitForIndexes() {
  const deadline = Date.now() + 300_000;
  for (;;) {
    const overview = await client.callTool({ name: 'index_overview', arguments: {} });
    const files = overview.structuredContent?.total_files;
    const probe = await client.callTool({ name: 'search', arguments: { mode: 'content', query: fixture.word, offset: fixture.flat - 1, max_results: 1 } });
    if (files === fixture.files && !probe.isError && probe.structuredContent.hits.length === 1) return;
    if (Date.now() > deadline) {
      throw new Error(`indexes not complete: ${files} files, content probe ${JSON.stringify(probe.content)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
await waitForIndexes();

// Follows next_offset to the end; each item is named by `key`.
async function pageToEnd(tool, args, list, key) {
  const seen = new Map();
  let items = 0;
  let pages = 0;
  for (let offset = 0; ;) {
    const page = await json(tool, { ...args, offset });
    pages += 1;
    for (const item of page[list]) {
      items += 1;
      seen.set(key(item), (seen.get(key(item)) ?? 0) + 1);
    }
    if (!page.has_more) {
      assert.equal(page.next_offset, null);
      break;
    }
    assert.equal(page.next_offset, offset + page[list].length);
    assert.ok(page[list].length > 0);
    offset = page.next_offset;
  }
  const repeats = [...seen.values()].reduce((sum, count) => sum + count - 1, 0);
  return { items, distinct: seen.size, repeats, pages };
}

const table = [];
await check('every listing pages exactly in every mode and order, ties and all', async () => {
  const orders = ['name', 'size', 'date_modified'];
  const cases = [];
  for (const sort_by of orders) {
    for (const sort_dir of ['asc', 'desc']) {
      cases.push(['search files', { limit: 500, sort_by, sort_dir }, 'records', (r) => r.id, fixture.files]);
      cases.push(['search files query', { query: fixture.word_in_names, limit: 500, sort_by, sort_dir }, 'records', (r) => r.id, fixture.flat]);
      cases.push(['browse /flat', { source_id: fixture.source, folder_path: '/flat', sort_by, sort_dir }, 'files', (r) => r.id, fixture.flat]);
    }
    cases.push(['search content', { mode: 'content', query: fixture.word, max_results: 200, sort_by }, 'hits', (h) => h.path, fixture.flat]);
  }
  cases.push(['list_facets', {}, null, null, fixture.facets]);
  const wrong = [];
  for (const [label, args, list, key, expected] of cases) {
    const tool = label.split(' ')[0];
    let row;
    if (tool === 'list_facets') {
      // The vocabulary as one list: tags, then labels, then extensions.
      const seen = new Map();
      let items = 0;
      let pages = 0;
      for (let offset = 0; ;) {
        const page = await json('list_facets', { offset });
        pages += 1;
        const facets = [...page.tags.map((t) => `t${t.id}`), ...page.labels.map((l) => `l${l.id}`), ...page.extensions.map((e) => `e${e}`)];
        for (const facet of facets) { items += 1; seen.set(facet, (seen.get(facet) ?? 0) + 1); }
        if (!page.has_more) break;
        assert.equal(page.next_offset, offset + facets.length);
        offset = page.next_offset;
      }
      row = { items, distinct: seen.size, repeats: items - seen.size, pages };
    } else {
      row = await pageToEnd(tool, args, list, key);
    }
    const { offset, ...shown } = args;
    table.push({ listing: label, arguments: JSON.stringify({ ...shown, source_id: undefined, query: undefined }), expected, ...row });
    if (row.items !== expected || row.distinct !== expected || row.repeats !== 0) wrong.push(label + ' ' + JSON.stringify(args));
  }
  assert.deepEqual(wrong, []);
});

await check('the root listing names subfolders that browse and path_prefix take as shown', async () => {
  const root = await json('browse', { source_id: fixture.source, folder_path: '/' });
  assert.ok(root.subfolders.includes('flat') && root.subfolders.includes('dir_0'), JSON.stringify(root.subfolders));
  const flat = await json('browse', { source_id: fixture.source, folder_path: '/flat', limit: 5 });
  assert.equal(flat.files.length, 5);
  assert.ok(flat.files.every((f) => f.path.startsWith(`${fixture.root}/flat/`)));
  for (const folder_path of [`${fixture.root}/flat`, '/flat/']) {
    const same = await json('browse', { source_id: fixture.source, folder_path, limit: 5 });
    assert.deepEqual(same.files.map((f) => f.id), flat.files.map((f) => f.id), folder_path);
  }
  for (const path_prefix of ['/flat', '/flat/', `${fixture.root}/flat`]) {
    assert.deepEqual(await json('search', { path_prefix, result: 'count' }), { count: fixture.flat }, path_prefix);
  }
  assert.deepEqual(await json('search', { path_prefix: '/dir_0', source_ids: [fixture.source], result: 'count' }),
    { count: fixture.per_dir });
  for (const folder_path of ['/nowhere', '/etc', `${fixture.root}/../..`]) {
    const refused = await call('browse', { source_id: fixture.source, folder_path });
    assert.equal(refused.isError, true, folder_path);
    assert.equal(refused.content[0].text, `Folder not found: ${folder_path} in source ${fixture.source}`);
  }
});

await check('a page size of 0 is refused, and the schemas say the least', async () => {
  for (const [tool, args] of [['search', { limit: 0 }], ['search', { mode: 'content', query: fixture.word, max_results: 0 }],
    ['browse', { source_id: fixture.source, folder_path: '/', limit: 0 }]]) {
    await assert.rejects(client.callTool({ name: tool, arguments: args }),
      (error) => error.code === -32602 && /expected a page size of at least 1/.test(error.message), JSON.stringify(args));
  }
  const { tools } = await client.listTools();
  const schema = (name) => tools.find((t) => t.name === name).inputSchema.properties;
  assert.equal(schema('search').limit.minimum, 1);
  assert.equal(schema('search').max_results.minimum, 1);
  assert.equal(schema('browse').limit.minimum, 1);
  for (const name of ['search', 'browse', 'list_facets']) {
    assert.match(tools.find((t) => t.name === name).description, /stays within 20,000 tokens/);
  }
});

await check('the largest result of every tool stays within the budget', async () => {
  await json('search', { result: 'count' });
  await json('search', { result: 'count_by_source' });
  await json('browse', { source_id: fixture.source, folder_path: '/' });
  await json('browse', { source_id: fixture.source, folder_path: '/dir_0' });
  const [record] = (await json('search', { limit: 1 })).records;
  await json('get_file', { file_id: record.id, include_web_link: true });
  assert.equal((await call('open_file', { file_id: 424242 })).isError, true);
  await json('index_overview', {});
  for (const [tool, size] of largest) assert.ok(Math.max(size.o200k_base, size.cl100k_base) <= kWithMargin, tool);
  assert.deepEqual([...largest.keys()].sort(), ['browse', 'get_file', 'index_overview', 'list_facets', 'open_file', 'search']);
});

// The official client writes "id" last; each refusal comes back under it rather than leaving the
// call to its time-out.
const refusals = [];
await check('refused messages are answered under their id', async () => {
  const deep = JSON.parse('['.repeat(600) + ']'.repeat(600));
  for (const [label, args, code] of [
    ['lone surrogate', { query: 'report \ud800' }, -32700],
    ['nesting of 600 levels', { query: deep }, -32700],
    ['message over 4 MiB', { query: 'a'.repeat(5 << 20) }, -32600],
  ]) {
    const started = performance.now();
    let caught;
    try {
      await client.callTool({ name: 'search', arguments: args }, undefined, kPatient);
    } catch (error) {
      caught = error;
    }
    const ms = performance.now() - started;
    refusals.push({ message: label, code: caught?.code, ms: Math.round(ms * 10) / 10 });
    assert.equal(caught?.code, code, `${label}: ${caught?.message}`);
    await client.ping();
  }
});

await client.close();

await check('a message without a method and requests before initialize get JSON-RPC errors', async () => {
  const raw = new StdioClientTransport({ command: executable, args: ['--mcp'], env: process.env, stderr: 'inherit' });
  const answers = [];
  const waiting = [];
  raw.onmessage = (message) => { answers.push(message); waiting.splice(0).forEach((wake) => wake()); };
  await raw.start();
  const answerTo = async (message) => {
    const before = answers.length;
    await raw.send(message);
    while (answers.length === before) await new Promise((resolve) => waiting.push(resolve));
    return answers.at(-1);
  };
  for (const [id, method] of [[1, 'tools/list'], [2, 'tools/call']]) {
    const answer = await answerTo({ jsonrpc: '2.0', id, method, params: { name: 'search', arguments: {} } });
    assert.deepEqual(answer, { jsonrpc: '2.0', id, error: { code: -32600, message: `Invalid Request: send initialize before ${method}` } });
  }
  assert.deepEqual(await answerTo({ jsonrpc: '2.0', id: 3 }),
    { jsonrpc: '2.0', id: 3, error: { code: -32600, message: 'Invalid Request: missing method' } });
  const initialized = await answerTo({ jsonrpc: '2.0', id: 4, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  assert.equal(initialized.result.serverInfo.name, 'kendrivel');
  await raw.close();
});

// The Inspector's CLI: one connection per method, as its users run it.
const inspector = createRequire(import.meta.url).resolve('@modelcontextprotocol/inspector-cli/build/index.js');
const run = promisify(execFile);
// It finds its own package.json from its build folder.
async function inspect(...args) {
  const { stdout } = await run('node', [inspector, executable, ...args, '--', '--mcp'],
    { cwd: dirname(inspector), env: { ...process.env, NODE_NO_WARNINGS: '1' }, maxBuffer: 64 << 20 });
  return JSON.parse(stdout);
}
const toolArgs = (args) => Object.entries(args).flatMap(([key, value]) => ['--tool-arg', `${key}=${typeof value === 'string' ? value : JSON.stringify(value)}`]);
const inspectCall = async (name, args) => {
  const result = await inspect('--method', 'tools/call', '--tool-name', name, ...toolArgs(args));
  measure(name, args, result);
  return result;
};

await check("the Inspector's CLI lists the tools, calls each and pages a large result to its end", async () => {
  const { tools } = await inspect('--method', 'tools/list');
  assert.deepEqual(tools.map((t) => t.name), ['browse', 'get_file', 'index_overview', 'list_facets', 'open_file', 'search']);
  const found = await inspectCall('search', { query: fixture.word_in_names, limit: 3 });
  assert.equal(found.isError, false);
  assert.equal(found.structuredContent.records.length, 3);
  const id = found.structuredContent.records[0].id;
  assert.equal((await inspectCall('get_file', { file_id: id })).structuredContent.id, id);
  assert.equal((await inspectCall('open_file', { file_id: 424242 })).content[0].text, 'File not found: id 424242');
  assert.equal((await inspectCall('index_overview', {})).structuredContent.total_files, fixture.files);
  assert.equal((await inspectCall('list_facets', {})).isError, false);
  const seen = new Set();
  let pages = 0;
  for (let offset = 0; offset !== null; pages += 1) {
    const page = (await inspectCall('browse', { source_id: fixture.source, folder_path: '/flat', offset })).structuredContent;
    for (const file of page.files) seen.add(file.id);
    offset = page.next_offset;
  }
  assert.equal(seen.size, fixture.flat);
  assert.ok(pages > 1);
});

console.log('\nlargest result of each tool (whole result: text and structuredContent)');
console.table([...largest].map(([tool, size]) => ({ tool, ...size })));
console.log('paging: items / expected / repeats');
console.table(table);
console.log('time to the error answer of each refused message');
console.table(refusals);
console.log(`${failed === 0 ? 'all' : failed} ${failed === 0 ? 'passed' : 'failed'}`);
process.exit(failed === 0 ? 0 : 1);
