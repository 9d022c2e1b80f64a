import { afterEach, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadClient, mainPageScripts, staticDir } from './support/load-client.mjs';

describe('main page script list', () => {
  it('names only files that exist under web/static', () => {
    const missing = mainPageScripts().filter((s) => !existsSync(join(staticDir, s)));
    expect(missing).toEqual([]);
  });

  it('loads shared utilities first', () => {
    expect(mainPageScripts()[0]).toBe('js/modules/utils.js');
  });
});

describe('client loader', () => {
  let client;
  afterEach(() => client?.close());

  it('registers the namespace on the window it was given, with fake timers', () => {
    client = loadClient({ scripts: ['js/modules/utils.js'] });
    const { window, clock } = client;
    expect(window.Lumeno).toBeTypeOf('object');
    let fired = false;
    window.setTimeout(() => { fired = true; }, 1000);
    clock.tick(999);
    expect(fired).toBe(false);
    clock.tick(1);
    expect(fired).toBe(true);
  });
});
