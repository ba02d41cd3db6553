// Drives `orvel mcp` with the official MCP TypeScript client over stdio: connect, list the
// tools, call orvel_ping; with a handshake folder, writes "first-done" there and waits for the
// test to create "regenerated" before a second call. Prints one JSON object with what it saw.
// Usage: node cli_mcp_client.mjs <sdk folder> <orvel> <client name> [handshake folder]
import { pathToFileURL } from "node:url";
import fs from "node:fs";
import path from "node:path";

const [sdkFolder, orvel, clientName, handshake] = process.argv.slice(2);
const sdk = (file) => pathToFileURL(path.join(sdkFolder, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));

const waitForFile = (file) =>
  new Promise((resolve) => {
    const watcher = fs.watch(path.dirname(file), () => {
      if (fs.existsSync(file)) {
        watcher.close();
        resolve();
      }
    });
    if (fs.existsSync(file)) {
      watcher.close();
      resolve();
    }
  });

const out = {};
// The helper needs the test's home and socket name, which the default environment leaves out.
const transport = new StdioClientTransport({ command: orvel, args: ["mcp"], env: { ...process.env }, stderr: "pipe" });
let stderr = "";
transport.stderr?.on("data", (chunk) => (stderr += chunk));
const client = new Client({ name: clientName, version: "1.0.0" });
let exited;
try {
  const connecting = client.connect(transport);
  exited = new Promise((resolve) => transport._process.once("exit", (code, signal) => resolve({ code, signal })));
  await connecting;
  out.tools = (await client.listTools()).tools.length;
  const first = await client.callTool({ name: "orvel_ping", arguments: {} });
  out.first = JSON.parse(first.content[0].text);
  if (handshake) {
    fs.writeFileSync(path.join(handshake, "first-done"), "");
    await waitForFile(path.join(handshake, "regenerated"));
    const second = await client.callTool({ name: "orvel_ping", arguments: {} });
    out.second = JSON.parse(second.content[0].text);
  }
} catch (error) {
  out.error = String(error && error.message ? error.message : error);
  out.code = error && error.code !== undefined ? error.code : null;
}
await client.close();
if (exited) out.exit = await exited;
out.stderr = stderr;
process.stdout.write(JSON.stringify(out) + "\n");
process.exit(0);
