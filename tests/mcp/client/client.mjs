// Talks to `tovwelmo mcp` as AI tools do, through the official SDK's stdio client, in a home folder
// of its own. Usage: node client.mjs TOVWELMO
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The SDK is missing only when its installation found the registry out of reach.
let Client, StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch (e) {
  console.log(`skipped: the MCP SDK client is not installed (${e.code ?? e.message})`);
  process.exit(77);
}

const tovwelmo = process.argv[2];
assert.ok(tovwelmo, 'usage: node client.mjs TOVWELMO');
const home = mkdtempSync(join(tmpdir(), 'tovwelmo-mcp-'));

const expectedTools = [
  'disk_usage',
  'kill_ai_process',
  'status',
  'suggest_cleanup',
  'suggest_quit_apps',
  'suggest_uninstall',
  'wait_for_capacity',
];

function json(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

const client = new Client({ name: 'tovwelmo-test', version: '1.0.0' });
// Only the SDK's default variables go through, so the store lies in the fresh home folder.
const transport = new StdioClientTransport({ command: tovwelmo, args: ['mcp'], env: { HOME: home } });
try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'tovik-welmo');
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), expectedTools);
  for (const t of tools) {
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.ok(t.description.length > 0, t.name);
  }

  const status = await client.callTool({ name: 'status', arguments: { top: 3 } });
  assert.notEqual(status.isError, true, status.content[0].text);
  assert.ok(['ok', 'busy', 'overloaded', 'critical'].includes(json(status).level));

  const filed = await client.callTool({
    name: 'suggest_cleanup',
    arguments: { reason: 'the disk is nearly full', item_ids: ['npm-cache'] },
  });
  assert.notEqual(filed.isError, true, filed.content[0].text);
  const { id } = json(filed);
  const request = join(home, '.local/share/TovikWelmo/cleanups/pending', `${id}.json`);
  assert.ok(existsSync(request), `no request file ${request}`);
  assert.deepEqual(JSON.parse(readFileSync(request, 'utf8')).itemIDs, ['npm-cache']);

  // This client runs the server: it is no AI task, and the refusal comes back as the tool's error.
  const refused = await client.callTool({ name: 'kill_ai_process', arguments: { pid: process.pid } });
  assert.equal(refused.isError, true);
  const stop = json(refused);
  assert.equal(stop.ok, false);
  assert.match(stop.message, /^Refused to stop /);

  const usage = await client.callTool({ name: 'disk_usage', arguments: { path: home, depth: 1 } });
  assert.notEqual(usage.isError, true, usage.content[0].text);
  json(usage);
  const nowhere = await client.callTool({ name: 'disk_usage', arguments: { path: join(home, 'gone') } });
  assert.equal(nowhere.isError, true);
  assert.match(nowhere.content[0].text, /^cannot scan /);

  const missing = await client.callTool({ name: 'suggest_cleanup', arguments: { reason: 'r' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'item_ids is required');

  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool/);
  console.log('tovwelmo mcp answered the SDK client');
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
