// The official TypeScript client of the MCP SDK calling "echo" on a remote
// server-everything, over streamable HTTP or the event-stream transport;
// prints the median and p90 round trip.
//   node Benchmarks/mcp_sdk_remote_echo.mjs <http|sse> <url> <calls>
import { Client } from "../Tests/Peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js";
import { StreamableHTTPClientTransport } from "../Tests/Peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js";
import { SSEClientTransport } from "../Tests/Peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/sse.js";

const [mode, url, callsText] = process.argv.slice(2);
const calls = Number(callsText);
const client = new Client({ name: "benchmark", version: "1.0.0" });
const transport = mode === "sse" ? new SSEClientTransport(new URL(url)) : new StreamableHTTPClientTransport(new URL(url));
await client.connect(transport);
const args = { name: "echo", arguments: { message: "hello from the benchmark" } };
for (let i = 0; i < 50; i++) await client.callTool(args);
const micros = [];
for (let i = 0; i < calls; i++) {
  const start = process.hrtime.bigint();
  const result = await client.callTool(args);
  micros.push(Number(process.hrtime.bigint() - start) / 1000);
  if (result.content[0].text !== "Echo: hello from the benchmark") throw new Error("unexpected answer");
}
await client.close();
micros.sort((a, b) => a - b);
const at = (f) => micros[Math.floor(f * (micros.length - 1))];
console.log(`SDK ${mode} echo, ${calls} calls: median ${at(0.5).toFixed(0)} µs, p90 ${at(0.9).toFixed(0)} µs`);
