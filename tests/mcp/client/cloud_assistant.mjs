// An assistant's view of cloud files: the official MCP client starts `kendrivel --mcp`, searches
// by content (the cloud sources answer through their providers) and asks for a cloud file with
// its web link. Prints the answers as one JSON line.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [executable, query, fileId] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: executable, args: ['--mcp'], env: process.env, stderr: 'inherit' });
const client = new Client({ name: 'cloud-assistant', version: '1.0.0' });
await client.connect(transport);

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError, value: JSON.parse(result.content[0].text) };
};
const out = {
  search: await call('search', { mode: 'content', query }),
  file: await call('get_file', { file_id: Number(fileId), include_web_link: true }),
};
await client.close();
console.log(JSON.stringify(out));
