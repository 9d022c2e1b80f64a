import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const projectRoot = join(dirname(fileURLToPath(import.meta.url)), '../../..');
// Absolute, since some tests start programs in another working folder.
export const binDir = process.env.BRENVAR_BIN_DIR ? resolve(process.env.BRENVAR_BIN_DIR) : join(projectRoot, 'build/bin');
export const artifactsDir = join(projectRoot, 'build/test-artifacts/fullstack');
export const shellBinary = join(binDir, 'mcp-brenvar-desktop');
export const serverBinary = join(binDir, 'mcp-brenvar-server');
