// Start-up plus tool listing of server-everything over stdio through the
// official TypeScript client of the MCP SDK: one server started alone (the
// median of every single start), and N started at once; median ms. The reference for
// our manager's figure under the same machine load.
//   node Benchmarks/mcp_sdk_startup.mjs <server.js> <servers> <rounds>
import { Client } from "../Tests/Peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js";
import { StdioClientTransport } from "../Tests/Peers/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js";

const [server, countText, roundsText] = process.argv.slice(2);
const count = Number(countText);
const rounds = Number(roundsText);

async function startOne() {
  const client = new Client({ name: "benchmark", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: "node", args: [server, "stdio"], stderr: "pipe" }));
  await client.listTools();
  return client;
}

async function timed(n) {
  const start = process.hrtime.bigint();
  const clients = await Promise.all(Array.from({ length: n }, startOne));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  await Promise.all(clients.map((client) => client.close()));
  return elapsed;
}

const alone = [];
const together = [];
for (let round = 0; round < rounds; round++) {
  for (let i = 0; i < count; i++) alone.push(await timed(1));
  together.push(await timed(count));
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const a = median(alone);
const t = median(together);
console.log(`SDK   start-up and tool listing, medians over ${rounds} rounds: one server alone ${a.toFixed(0)} ms, ` +
  `${count} at once ${t.toFixed(0)} ms (${(t / a).toFixed(2)}x)`);
