// One session of the official TypeScript client: connect, list the tools, make the tool calls
// given as a JSON array of {"name", "arguments"} in order, end the session. Prints
// {"tools": <count>, "calls": [{"isError", "reply"}...], "terminated"}, or {"error": …}.
// Usage: node mcp_sdk_session.mjs <sdk folder> <url> <token> <client name> <calls JSON>
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdkFolder, url, token, clientName, callsText] = process.argv.slice(2);
const sdk = (file) => pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StreamableHTTPClientTransport } = await import(sdk("client/streamableHttp.js"));

const out = { calls: [] };
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: clientName, version: "1.0.0" });
try {
  await client.connect(transport);
  out.tools = (await client.listTools()).tools.length;
  for (const call of JSON.parse(callsText)) {
    const result = await client.callTool(call, undefined, { timeout: 120000 });
    out.calls.push({ isError: result.isError ?? false, reply: JSON.parse(result.content[0].text) });
  }
  await transport.terminateSession();
  out.terminated = true;
  await client.close();
} catch (error) {
  out.error = String(error && error.message ? error.message : error);
}
process.stdout.write(JSON.stringify(out) + "\n");
process.exit(0);
