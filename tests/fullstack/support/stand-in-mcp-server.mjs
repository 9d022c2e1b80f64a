#!/usr/bin/env node
// A stand-in for the MCP server, for tests of the watch on it: it answers the
// handshake and ends the way STAND_IN_END says.
//   crash-at-start  an AddressSanitizer report before any answer, exit 1
//   leak-at-exit    a LeakSanitizer report when its input ends, exit 0
//   early           exit 0 right after the handshake
//   clean           exit 0 when its input ends
//   fail-at-exit    exit 3 when its input ends
//   hang            goes on when its input ends, and past SIGTERM
//   window-crash    logs a window of its own that crashed, then as clean
//   late-leak       exit 0 when its input ends, leaving a program of its own
//                   that holds its standard error and reports a leak later
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const end = process.env.STAND_IN_END;
if (end === 'crash-at-start') {
  process.stderr.write('==7==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020\n');
  process.exit(1);
}
if (end === 'window-crash') {
  process.stderr.write('2026-12-16 01:00:00.000 [info] the desktop window (pid 4321) ended by signal 11\n');
}
if (end === 'hang') process.on('SIGTERM', () => {});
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
  if (end === 'hang') {
    setInterval(() => {}, 1000);
    return;
  }
  if (end === 'leak-at-exit') process.stderr.write('==7==ERROR: LeakSanitizer: detected memory leaks\n');
  if (end === 'late-leak') {
    spawn('/bin/sh', ['-c', `sleep \${STAND_IN_LATE:-1}; echo '==8==ERROR: LeakSanitizer: detected memory leaks' >&2`], {
      stdio: ['ignore', 'ignore', 'inherit'], detached: true,
    }).unref();
  }
  process.exit(end === 'fail-at-exit' ? 3 : 0);
});
