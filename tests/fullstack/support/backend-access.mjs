// How tests reach a real backend: each one gets a runtime folder of its own
// (XDG_RUNTIME_DIR), where the backend leaves its address with the access
// key, the way a window started on its own finds it.
import { chmodSync, existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function runtimeFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-runtime-'));
  chmodSync(folder, 0o700);
  return folder;
}

export function addressFile(runtimeDir) {
  return join(runtimeDir, 'mcp-brenvar', 'backend-url');
}

/** Resolves with the backend's address, key included, once it has written it. */
export async function backendAddress(runtimeDir, timeout = 15000) {
  const file = addressFile(runtimeDir);
  const deadline = Date.now() + timeout;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`no backend address in ${file} within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return readFileSync(file, 'utf8').trim();
}

/** The parts of an address: origin, port, key and the Cookie header that carries the key. */
export function accessOf(address) {
  const url = new URL(address);
  const key = url.pathname.split('/')[2];
  return { origin: url.origin, port: Number(url.port), key, cookie: `brenvar_key_${url.port}=${key}` };
}

/** The WebSocket address of a backend address. */
export function socketAddress(address, query = 'lang=en') {
  return `${address.replace(/^http/, 'ws')}/ws?${query}`;
}
