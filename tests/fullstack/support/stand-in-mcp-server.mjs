#!/usr/bin/env node
// A stand-in for the MCP server, for tests of the watch on it: it answers the
// handshake and ends the way STAND_IN_END says.
//   crash-at-start  an AddressSanitizer report before any answer, exit 1
//   leak-at-exit    a LeakSanitizer report when its input ends, exit 0
//   early           exit 0 right after the handshake
//   clean           exit 0 when its input ends
import { createInterface } from 'node:readline';

const end = process.env.STAND_IN_END;
if (end === 'crash-at-start') {
  process.stderr.write('==7==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020\n');
  process.exit(1);
}
const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const message = JSON.parse(line);
  const answer = (result) => process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: message.id, result }) + '\n');
  if (message.method === 'initialize') {
    answer({ protocolVersion: message.params.protocolVersion, capabilities: {}, serverInfo: { name: 'stand-in', version: '1' } });
  } else if (message.id !== undefined) {
    answer({});  // ping
  } else if (message.method === 'notifications/initialized' && end === 'early') {
    process.exit(0);
  }
});
lines.on('close', () => {
  if (end === 'leak-at-exit') process.stderr.write('==7==ERROR: LeakSanitizer: detected memory leaks\n');
  process.exit(0);
});
