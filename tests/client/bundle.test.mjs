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

  // Our own files are minified; the vendored ones are copied line for line.
  it('maps the code back to its file, line and column', () => {
    const code = onDisk(BUNDLE).split('\n');
    const map = JSON.parse(onDisk(`${BUNDLE}.map`));
    const lines = decode(map.mappings);
    expect(lines.length).toBeLessThanOrEqual(code.length);
    expect(map.sources).toEqual(clientScripts().map((s) => `../${s.slice('js/'.length)}`));
    const segments = lines.flatMap((line, at) => line.map(([column, file, sourceLine, sourceColumn, name]) =>
      ({ at, column, file, sourceLine, sourceColumn, name })));
    for (const [index, script] of clientScripts().entries()) {
      const source = onDisk(script).split('\n');
      const mine = segments.filter((s) => s.file === index);
      const codeLines = source.flatMap((line, n) => (/^\s*(\/\/|\/?\*|$)/.test(line) ? [] : [n]));
      if (script.endsWith('.min.js')) {
        for (const line of codeLines) {
          const found = mine.find((s) => s.sourceLine === line);
          expect(found, `${script}:${line + 1} has no mapping`).toBeDefined();
          expect(code[found.at], `${script}:${line + 1}`).toBe(source[line]);
        }
        continue;
      }
      // A renamed identifier (or an inlined constant) names what it was: the
      // file's text at the mapped line and column must start with that name.
      const text = source.join('\n');
      const lineStart = [0];
      for (const line of source) lineStart.push(lineStart.at(-1) + line.length + 1);
      const named = mine.filter((s) => s.name !== undefined);
      expect(named.length, `${script} maps no names`).toBeGreaterThan(0);
      for (const s of named) {
        const at = `${script}:${s.sourceLine + 1}:${s.sourceColumn + 1}`;
        expect(text.startsWith(map.names[s.name], lineStart[s.sourceLine] + s.sourceColumn), at).toBe(true);
      }
      // A string of the user's language is never folded away: where the map
      // puts such a literal, the bundle holds the same text.
      for (const s of mine) {
        const literal = /^['"`]([^'"`\\]*[^\x00-\x7f][^'"`\\]*)['"`]/.exec(text.slice(lineStart[s.sourceLine] + s.sourceColumn));
        if (!literal) continue;
        const at = `${script}:${s.sourceLine + 1}:${s.sourceColumn + 1}`;
        expect(code[s.at].slice(s.column, s.column + literal[0].length).slice(1, -1), at).toBe(literal[1]);
      }
      // Statements at the start, middle and end of the file are all reached.
      const mapped = new Set(mine.map((s) => s.sourceLine));
      const lastStatement = codeLines.findLast((n) => !/^[\s})\];,]*$/.test(source[n]));
      for (const line of [codeLines[0], codeLines[Math.floor(codeLines.length / 2)], lastStatement]) {
        const near = [...mapped].some((n) => Math.abs(n - line) <= 3);
        expect(near, `${script}:${line + 1} has no mapping nearby`).toBe(true);
      }
    }
  });
});
