// Drives korvane-mcp with the official MCP client: initialise, list the tools (the client
// validates the list; every input schema is also compiled by a strict JSON Schema validator),
// then make the tool calls read as JSON from standard input, in order.
//
//   node mcp_client.mjs <path of korvane-mcp>  < [{"name": ..., "arguments": {...}, "timeoutMs": n}, ...]
//
// Prints one JSON object: {"tools": [names], "schemaErrors": [...], "results": [...]}, each
// result {"ok": true, "result": <CallToolResult>} or {"ok": false, "error": <message>}.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'npm', 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const Ajv = require('ajv').default;

const server = process.argv[2];
const calls = JSON.parse(fs.readFileSync(0, 'utf8') || '[]');

const transport = new StdioClientTransport({ command: server, args: [], env: { ...process.env }, stderr: 'inherit' });
const client = new Client({ name: 'korvane-test', version: '1.0.0' });
await client.connect(transport);

const listed = await client.listTools();
const ajv = new Ajv({ strict: true });
const schemaErrors = [];
for (const tool of listed.tools) {
  try {
    ajv.compile(tool.inputSchema);
  } catch (e) {
    schemaErrors.push(`${tool.name}: ${e.message}`);
  }
}

const results = [];
for (const call of calls) {
  try {
    const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, {
      timeout: call.timeoutMs ?? 60000,
    });
    results.push({ ok: true, result });
  } catch (e) {
    results.push({ ok: false, error: e.message });
  }
}
await client.close();
process.stdout.write(JSON.stringify({ tools: listed.tools.map((t) => t.name), schemaErrors, results }) + '\n');
