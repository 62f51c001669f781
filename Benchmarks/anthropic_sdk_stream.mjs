// The official TypeScript client reading the recorded stream (see
// provider_stream.sh). Prints one line per run: seconds and events.
//
//   node anthropic_sdk_stream.mjs http://127.0.0.1:<port> <runs>
import Anthropic from '@anthropic-ai/sdk';

const [baseURL, runs = '1'] = process.argv.slice(2);
const client = new Anthropic({ apiKey: 'dummy-key', baseURL, maxRetries: 0, timeout: 600_000 });

for (let run = 0; run < Number(runs); run++) {
  const start = performance.now();
  const stream = await client.messages.create({
    model: 'claude-sonnet-4-5',
    max_tokens: 32000,
    messages: [{ role: 'user', content: 'hi' }],
    stream: true,
  });
  let events = 0;
  for await (const event of stream) events++;
  const seconds = (performance.now() - start) / 1000;
  console.log(`${seconds.toFixed(4)} ${events}`);
}
