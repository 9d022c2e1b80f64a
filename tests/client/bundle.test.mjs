// The bundle the main page loads: joined by the build from the files these
// tests load one by one, so it must be those files, whole and in order.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { decode } from '@jridgewell/sourcemap-codec';
import { describe, expect, it } from 'vitest';
import { buildBundle } from '../../scripts/bundle-client.mjs';
import { BUNDLE, clientScripts, mainPagePath, staticDir } from './support/load-client.mjs';

const onDisk = (path) => readFileSync(join(staticDir, path), 'utf8');

describe('client bundle', () => {
  it('is the one client script of the main page', () => {
    const html = readFileSync(mainPagePath, 'utf8');
    const sources = [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
    expect(sources).toEqual([`/static/${BUNDLE}`]);
  });

  it('joins every client script, each once', () => {
    const scripts = clientScripts();
    expect(new Set(scripts).size).toBe(scripts.length);
    // A module left out of the list would be missing from the page unnoticed.
    const modules = [];
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.name.endsWith('.js')) modules.push(relative(staticDir, path));
      }
    };
    for (const dir of ['js/modules']) walk(join(staticDir, dir));
    modules.push('js/app.js', 'js/i18n.js', 'js/vendor/marked.min.js', 'js/vendor/purify.min.js');
    expect([...scripts].sort()).toEqual(modules.sort());
  });

  it('on disk is what its sources give now (the build joins them again after an edit)', () => {
    expect(existsSync(join(staticDir, BUNDLE)), 'no bundle: build the project first').toBe(true);
    const { code, map } = buildBundle();
    // Compared whole, reported briefly: the bundle is half a megabyte.
    expect(onDisk(BUNDLE) === code, `${BUNDLE} is older than its sources: build again`).toBe(true);
    expect(onDisk(`${BUNDLE}.map`) === map, `${BUNDLE}.map is older than its sources: build again`).toBe(true);
  });

  it('maps every line back to its file and line', () => {
    const code = onDisk(BUNDLE).split('\n');
    const map = JSON.parse(onDisk(`${BUNDLE}.map`));
    const lines = decode(map.mappings);
    expect(map.sources).toEqual(clientScripts().map((s) => `../${s.slice('js/'.length)}`));
    for (const [index, script] of clientScripts().entries()) {
      const source = onDisk(script).split('\n');
      // First, middle and last line that hold code, of every file.
      const picks = [0, Math.floor(source.length / 2), source.length - 1]
        .map((n) => source.findIndex((line, i) => i >= n && line.trim() !== '' && !line.includes('sourceMappingURL=')))
        .filter((n) => n >= 0);
      for (const line of picks) {
        const at = lines.findIndex((segments) => segments.some(([, file, sourceLine]) => file === index && sourceLine === line));
        expect(at, `${script}:${line + 1} has no mapping`).toBeGreaterThanOrEqual(0);
        expect(code[at], `${script}:${line + 1}`).toBe(source[line]);
      }
    }
  });
});
