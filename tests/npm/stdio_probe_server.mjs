// A minimal stdio MCP server for registration tests: it records the KORVANE_SOCKET_INFO it was
// started with (into the file named by PROBE_ENV_OUT) and answers the MCP handshake.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { writeFileSync } from "node:fs";

if (process.env.PROBE_ENV_OUT) {
  writeFileSync(process.env.PROBE_ENV_OUT, process.env.KORVANE_SOCKET_INFO ?? "<unset>");
}
const server = new McpServer({ name: "probe", version: "1.0.0" });
server.tool("ping", "answers pong", async () => ({ content: [{ type: "text", text: "pong" }] }));
await server.connect(new StdioServerTransport());
