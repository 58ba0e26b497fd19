// A real MCP client (the SDK's Client over its streamable-HTTP transport)
// driven by the tests and the benchmark. argv[2] is a JSON job; the report
// goes to stdout as one JSON line.
'use strict';
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const job = JSON.parse(process.argv[2]);

async function connect() {
  const headers = job.token ? { Authorization: 'Bearer ' + job.token } : {};
  const transport = new StreamableHTTPClientTransport(new URL(job.url), { requestInit: { headers } });
  const client = new Client({ name: 'ostrel-test-client', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

async function failure(promise) {
  try {
    await promise;
    return null;
  } catch (e) {
    return { code: e.code === undefined ? null : e.code, message: String(e.message) };
  }
}

async function scenario() {
  const { client, transport } = await connect();
  const out = { serverInfo: client.getServerVersion(), sessionId: transport.sessionId };
  const tools = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    tools.push(...page.tools);
    cursor = page.nextCursor;
  } while (cursor);
  out.tools = tools.map((t) => ({ name: t.name, readOnlyHint: t.annotations ? t.annotations.readOnlyHint : null }));
  out.readTags = await client.callTool({ name: 'read_tags', arguments: { paths: job.misspelt } });
  const first = await client.callTool({ name: 'list_tags', arguments: { path: job.folder, limit: 1 } });
  out.firstPage = first.structuredContent;
  if (first.structuredContent && first.structuredContent.nextCursor)
    out.secondPage = (await client.callTool({
      name: 'list_tags', arguments: { path: job.folder, limit: 1, cursor: first.structuredContent.nextCursor },
    })).structuredContent;
  out.badCursor = await client.callTool({ name: 'list_tags', arguments: { cursor: 'O5' } });
  out.hiddenTool = await failure(client.callTool({ name: 'query_audit_log', arguments: {} }));
  out.resources = (await client.listResources()).resources.map((r) => r.uri);
  out.resource = await client.readResource({ uri: 'ostrel://tags' });
  out.prompt = await client.getPrompt({ name: 'diagnose_alarm', arguments: { tagPath: job.folder } });
  await transport.terminateSession();
  out.endedSession = transport.sessionId === undefined;
  await client.close();
  return out;
}

// Sequential calls on one session: calls per second and latency percentiles.
async function bench() {
  const { client, transport } = await connect();
  for (let i = 0; i < Math.min(50, job.calls); ++i) await client.callTool({ name: job.tool, arguments: job.arguments });
  const times = [];
  const start = process.hrtime.bigint();
  for (let i = 0; i < job.calls; ++i) {
    const t0 = process.hrtime.bigint();
    const r = await client.callTool({ name: job.tool, arguments: job.arguments });
    if (r.isError) throw new Error('the call failed: ' + JSON.stringify(r.content));
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  times.sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  await failure(transport.terminateSession());
  await client.close();
  return { calls: job.calls, seconds, callsPerSecond: job.calls / seconds, p50Ms: pick(0.5), p99Ms: pick(0.99) };
}

(job.mode === 'bench' ? bench() : scenario()).then(
  (report) => {
    process.stdout.write(JSON.stringify(report) + '\n');
    process.exit(0);
  },
  (e) => {
    process.stdout.write(JSON.stringify({ fatal: String(e && e.stack ? e.stack : e) }) + '\n');
    process.exit(1);
  });
