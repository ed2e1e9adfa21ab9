// An assistant's view of the catalogue: the official MCP client starts `kendrivel --mcp` and
// checks the server information, the tool list and every tool on the fixture the test made.
// Prints one "ok"/"not ok" line per check and exits non-zero when any failed.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [executable, fixtureJson] = process.argv.slice(2);
const fixture = JSON.parse(fixtureJson);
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

const transport = new StdioClientTransport({ command: executable, args: ['--mcp'], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'assistant', version: '1.0.0' });
await client.connect(transport);

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  // The client has checked the structured content against the tool's output schema; it is the
  // same JSON as the text.
  if (!result.isError) assert.deepEqual(result.structuredContent, JSON.parse(result.content[0].text));
  return { isError: result.isError, text: result.content[0].text };
};
const json = async (name, args) => {
  const { isError, text } = await call(name, args);
  assert.equal(isError, false, text);
  assert.ok(!text.includes('\n'));
  return JSON.parse(text);
};

await check('initialize names the server and announces only tools', async () => {
  assert.deepEqual(client.getServerVersion(), { name: 'kendrivel', title: 'Kendrivel', version: fixture.version });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  const instructions = client.getInstructions();
  assert.ok(instructions.startsWith('Access to the Kendrivel file index'));
  assert.equal(Buffer.byteLength(instructions), 1251);
});

await check('tools/list gives the six tools by name', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['browse', 'get_file', 'index_overview', 'list_facets', 'open_file', 'search']);
  assert.ok(tools.find((t) => t.name === 'search').description.startsWith('Search the Kendrivel index across all sources'));
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ['description', 'inputSchema', 'name', 'outputSchema']);
    assert.equal(tool.outputSchema.type, 'object');
  }
});

await check('search {} lists visible top-level files by name with tags and label', async () => {
  const { text } = await call('search', {});
  const { records, has_more: more } = JSON.parse(text);
  assert.equal(more, false);
  assert.deepEqual(records.map((r) => r.name), ['a.zip', 'alpha.txt', 'Beta.pdf', 'run.sh']);
  const alpha = records[1];
  assert.deepEqual(Object.keys(alpha), ['id', 'sourceId', 'name', 'extension', 'path', 'size', 'modifiedAt',
    'archiveId', 'archivePath', 'remoteId', 'mimeType', 'isBundle', 'tags', 'label']);
  assert.deepEqual(alpha.tags, [{ id: fixture.tag, name: 'work' }]);
  assert.deepEqual(alpha.label, { id: 1, name: 'Urgent', colorKey: 'red' });
  assert.deepEqual(records[2].tags, []);
  assert.equal(records[2].label, null);
  assert.equal(records[2].archiveId, null);
});

await check('search counts, filters, paging and refusals', async () => {
  assert.deepEqual(await json('search', { result: 'count', include_hidden: true }), { count: 5 });
  assert.equal((await call('search', { result: 'count_by_source' })).text, `{"counts":[{"count":4,"source_id":${fixture.source}}]}`);
  assert.deepEqual((await json('search', { tag_ids: [fixture.tag] })).records.map((r) => r.name), ['alpha.txt']);
  const second = await json('search', { label_filter: { kind: 'none' }, limit: 1, offset: 1, sort_by: 'name', sort_dir: 'desc' });
  assert.deepEqual(second.records.map((r) => r.name), ['Beta.pdf']);
  assert.equal(second.has_more, true);
  assert.equal(second.next_offset, 2);
  assert.match(second.note, /offset 2/);
  assert.deepEqual(await json('search', { scope_id: fixture.scope, result: 'count', query: 'alpha' }), { count: 1 });
  const bad = await call('search', { query: '(alpha' });
  assert.equal(bad.isError, true);
  assert.ok(bad.text.startsWith('Invalid search query: '), bad.text);
  assert.deepEqual(await call('search', { mode: 'content', query: 'x', limit: 10 }),
    { isError: true, text: 'these inputs apply only to mode "files", not "content": limit' });
  assert.deepEqual(await call('search', { max_results: 3 }),
    { isError: true, text: '`max_results` applies only to mode "content"; files mode uses `limit`/`offset`' });
  assert.deepEqual(await call('search', { scope_id: 999 }), { isError: true, text: 'Scope not found: id 999' });
  await assert.rejects(client.callTool({ name: 'search', arguments: { limit: -1 } }),
    (error) => error.code === -32602 && error.message.includes('failed to deserialize parameters: '));
});

await check('content mode answers hits and cloud errors', async () => {
  const reply = await call('search', { mode: 'content', query: 'kendrivel', source_ids: [] });
  assert.equal(reply.text, '{"hits":[],"cloud_errors":[],"has_more":false,"next_offset":null}');
  const all = await call('search', { mode: 'content', query: 'kendrivel' });
  if (!all.isError) {
    assert.deepEqual(Object.keys(JSON.parse(all.text)), ['hits', 'cloud_errors', 'has_more', 'next_offset']);
  }
  else assert.match(all.text, /^Search (backend unavailable|failed|timed out)/);
});

await check('browse lists a folder level and an archive', async () => {
  const level = JSON.parse((await call('browse', { source_id: fixture.source, folder_path: fixture.root })).text);
  assert.deepEqual(Object.keys(level), ['cloudSubfolders', 'files', 'has_more', 'next_offset', 'subfolders']);
  assert.deepEqual(level.files.map((f) => f.name), ['a.zip', 'alpha.txt', 'Beta.pdf', 'run.sh']);
  const pages = [];
  for (let offset = 0; offset !== null;) {
    const page = await json('browse', { source_id: fixture.source, folder_path: '/', limit: 3, offset });
    pages.push(page.files.map((f) => f.name));
    offset = page.next_offset;
  }
  assert.deepEqual(pages, [['a.zip', 'alpha.txt', 'Beta.pdf'], ['run.sh']]);
  assert.deepEqual(Object.keys(level.files[0]), ['archiveId', 'archivePath', 'extension', 'id', 'isBundle', 'label',
    'mimeType', 'modifiedAt', 'name', 'path', 'remoteId', 'size', 'sourceId', 'tags']);
  const archive = await json('browse', { archive_id: fixture.archive, sort_by: 'size' });
  assert.equal(archive.archiveId, fixture.archive);
  assert.deepEqual(archive.members.map((m) => m.archivePath), ['inner.txt']);
  assert.deepEqual(await call('browse', { source_id: 1, folder_path: '/', archive_id: 2 }), { isError: true,
    text: 'specify exactly one container: a folder (source_id + folder_path) or an archive (archive_id), not both' });
});

await check('get_file finds any row; open_file opens documents, refuses scripts and missing ids', async () => {
  const hidden = await call('get_file', { file_id: fixture.hidden, include_web_link: true });
  assert.equal(JSON.parse(hidden.text).name, '.secret.txt');
  assert.ok(hidden.text.endsWith('"tags":[],"label":null}'));
  assert.equal(JSON.parse((await call('get_file', { file_id: fixture.disconnected })).text).name, 'gone.txt');
  assert.deepEqual(await call('get_file', { file_id: 424242 }), { isError: true, text: 'File not found: id 424242' });
  await assert.rejects(client.callTool({ name: 'get_file', arguments: { file_id: '1' } }), (e) => e.code === -32602);
  const script = await call('open_file', { file_id: fixture.script });
  assert.equal(script.isError, true);
  assert.ok(script.text.startsWith('Refusing to open '), script.text);
  assert.deepEqual(JSON.parse((await call('open_file', { file_id: fixture.text })).text),
    { opened: true, path: `${fixture.root}/alpha.txt` });
  assert.deepEqual(await call('open_file', { file_id: 424242 }), { isError: true, text: 'File not found: id 424242' });
});

await check('list_facets and index_overview summarise the catalogue', async () => {
  const facets = await json('list_facets', { ignored: true });
  assert.deepEqual(Object.keys(facets), ['tags', 'labels', 'extensions', 'has_more', 'next_offset']);
  assert.equal(facets.has_more, false);
  assert.deepEqual(facets.tags.map((t) => [t.name, t.fileCount]), [['unused', 0], ['work', 1]]);
  assert.deepEqual(facets.extensions, ['pdf', 'sh', 'txt', 'zip']);
  const overview = await json('index_overview', {});
  assert.deepEqual(Object.keys(overview), ['total_files', 'total_sources', 'total_scopes', 'app_version', 'sources', 'scopes']);
  assert.equal(overview.total_files, 4);
  assert.equal(overview.total_sources, 1);
  assert.equal(overview.app_version, fixture.version);
  assert.deepEqual(overview.sources.map((s) => s.name), ['Docs']);
});

await client.close();
console.log(`${failed === 0 ? 'all' : failed} ${failed === 0 ? 'passed' : 'failed'}`);
process.exit(failed === 0 ? 0 : 1);
