// A private home for one run of the desktop shell: its website data, and a
// recorder installed as the desktop's default handler for web, mail and
// telephone links, so a test sees exactly what the shell handed to the system
// (through GIO, as in real use) without any test hook in the product.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SCHEMES = ['http', 'https', 'mailto', 'tel', 'smb', 'file', 'ftp'];

export function makeShellHome() {
  const root = mkdtempSync(join(tmpdir(), 'brenvar-shell-'));
  const data = join(root, 'data');
  const config = join(root, 'config');
  const opened = join(root, 'opened.txt');
  const openedEnvironment = join(root, 'opened-environment.txt');
  const recorder = join(root, 'record-open.sh');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });

  writeFileSync(recorder, `#!/bin/sh\nenv | grep '^JSC_' >> '${openedEnvironment}'\n`
    + `for target in "$@"; do printf '%s\\n' "$target" >> '${opened}'; done\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(join(data, 'applications', 'brenvar-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Link recorder', `Exec=${recorder} %u`,
    `MimeType=${SCHEMES.map((s) => `x-scheme-handler/${s};`).join('')}`, 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(join(config, 'mimeapps.list'), [
    '[Default Applications]', ...SCHEMES.map((s) => `x-scheme-handler/${s}=brenvar-recorder.desktop`), '',
  ].join('\n'));

  return {
    root,
    env: {
      HOME: root,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: join(root, 'cache'),
      // mimeapps.list of XDG_CONFIG_HOME outranks the handlers installed on the machine.
    },
    /** Targets the shell handed to the default handler, in order. */
    opened() {
      return existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
    },
    /** The script engine's settings (JSC_*) the default handler was started with. */
    openedEngineSettings() {
      return existsSync(openedEnvironment) ? readFileSync(openedEnvironment, 'utf8').split('\n').filter(Boolean) : [];
    },
    // The shell's web processes may still be writing caches for a moment after it exits.
    // A folder still in use is left to the system's temporary-file clean-up
    // rather than failing the test that used it.
    remove() {
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.warn(`could not remove ${root}: ${error.message}`);
      }
    },
  };
}
