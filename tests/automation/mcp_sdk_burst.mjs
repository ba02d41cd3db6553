// A burst of official TypeScript clients at once, each connecting, listing the tools and closing.
// Prints {"ok": n, "http": {"<status>": n}, "other": [messages]}: "other" holds the clients that
// got no HTTP answer at all (a reset or a closed connection).
// Usage: node mcp_sdk_burst.mjs <sdk folder> <url> <token> <clients>
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdkFolder, url, token, count] = process.argv.slice(2);
const sdk = (file) => pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StreamableHTTPClientTransport } = await import(sdk("client/streamableHttp.js"));

const out = { ok: 0, http: {}, other: [] };
const one = async (i) => {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: `burst-${i}`, version: "1.0.0" });
  try {
    await client.connect(transport);
    await client.listTools();
    await transport.terminateSession();
    await client.close();
    out.ok += 1;
  } catch (error) {
    const code = error && typeof error.code === "number" && error.code >= 100 ? error.code : null;
    if (code !== null) out.http[code] = (out.http[code] ?? 0) + 1;
    else out.other.push(String(error && error.message ? error.message : error));
  }
};
await Promise.all(Array.from({ length: Number(count) }, (_, i) => one(i)));
process.stdout.write(JSON.stringify(out) + "\n");
process.exit(0);
