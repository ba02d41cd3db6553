// Calls tools in order with the official TypeScript client over one session, as an agent would.
// Prints one JSON object: {"results": [{"isError": …, "reply": <the tool's JSON text, parsed>}, …]},
// or {"error": …} when connecting or a call fails.
// Usage: node mcp_sdk_calls.mjs <sdk folder> <url> <token> <client name> '<[{"name":…,"arguments":{…}}, …]>'
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdkFolder, url, token, clientName, callsText] = process.argv.slice(2);
const sdk = (file) => pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StreamableHTTPClientTransport } = await import(sdk("client/streamableHttp.js"));

const out = { results: [] };
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: clientName, version: "1.0.0" });
try {
  await client.connect(transport);
  for (const call of JSON.parse(callsText)) {
    // A page load may take its full 30 s; the client's own default would give up sooner.
    const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, { timeout: 90000 });
    let reply = null;
    try {
      reply = JSON.parse(result.content[0].text);
    } catch {
      reply = result.content;
    }
    out.results.push({ isError: result.isError ?? false, reply });
  }
  await transport.terminateSession();
  await client.close();
} catch (error) {
  out.error = String(error && error.message ? error.message : error);
}
process.stdout.write(JSON.stringify(out) + "\n");
process.exit(0);
