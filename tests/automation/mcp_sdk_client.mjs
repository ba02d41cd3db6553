// Drives the MCP server with the official TypeScript client: connect, list the tools, call
// orvel_ping, close. Prints one JSON object with what it saw, or {"error": …} when connecting
// or a call fails. Usage: node mcp_sdk_client.mjs <sdk folder> <url> <token> <client name>
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdkFolder, url, token, clientName] = process.argv.slice(2);
const sdk = (file) => pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StreamableHTTPClientTransport } = await import(sdk("client/streamableHttp.js"));

const out = {};
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: clientName, version: "1.0.0" });
try {
  await client.connect(transport);
  out.sessionId = transport.sessionId ?? null;
  const listed = await client.listTools();
  out.tools = listed.tools.map((t) => t.name);
  const ping = await client.callTool({ name: "orvel_ping", arguments: {} });
  out.pingIsError = ping.isError ?? false;
  out.ping = JSON.parse(ping.content[0].text);
  await transport.terminateSession();
  out.terminated = true;
  await client.close();
} catch (error) {
  out.error = String(error && error.message ? error.message : error);
  out.code = error && error.code !== undefined ? error.code : null;
}
process.stdout.write(JSON.stringify(out) + "\n");
process.exit(0);
