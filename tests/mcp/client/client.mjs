// Talks to `tovwelmo mcp` as AI tools do, through the official SDK's stdio client, in a home folder
// of its own. Usage: node client.mjs TOVWELMO
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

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
  'cleanup_preview',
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

  // An overloaded machine, as the application's fresh status file tells it: waits last until the
  // client gives up on them. Cancelled waits send nothing and free their slots, and status is
  // never made busy by waits.
  const here = dirname(fileURLToPath(import.meta.url));
  const sample = JSON.parse(readFileSync(join(here, 'overloaded-status.json'), 'utf8'));
  sample.metrics.timestamp = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  mkdirSync(join(home, '.local/share/TovikWelmo'), { recursive: true });
  writeFileSync(join(home, '.local/share/TovikWelmo/status.json'), JSON.stringify(sample));
  const overloaded = await client.callTool({ name: 'status', arguments: { top: 0 } });
  assert.equal(json(overloaded).level, 'overloaded', overloaded.content[0].text);

  const late = [];
  client.onerror = (e) => late.push(e.message); // a response to a cancelled request lands here
  const aborts = [];
  const waits = [];
  for (let i = 0; i < 8; i++) {
    const abort = new AbortController();
    aborts.push(abort);
    waits.push(
      client.callTool({ name: 'wait_for_capacity', arguments: { timeout_s: 600 } }, undefined, {
        signal: abort.signal,
      }),
    );
  }
  const busy = (r) => r.isError === true && r.content[0].text.startsWith('busy: ');
  const stillAnswers = await client.callTool({ name: 'status', arguments: { top: 0 } });
  assert.ok(!busy(stillAnswers), 'status is never busy behind waits');
  for (const abort of aborts) {
    abort.abort('the test gave up');
  }
  for (const wait of waits) {
    await assert.rejects(wait);
  }
  const deadline = Date.now() + 60000;
  for (;;) {
    const again = await client.callTool({ name: 'wait_for_capacity', arguments: { timeout_s: 0 } });
    if (!busy(again)) {
      assert.equal(json(again).ready, false);
      break;
    }
    assert.ok(Date.now() < deadline, 'the cancelled waits kept their slots');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await client.ping();
  assert.deepEqual(late, [], 'a cancelled call answered');
  console.log('tovwelmo mcp answered the SDK client');
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
