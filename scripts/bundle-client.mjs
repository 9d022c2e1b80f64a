// Joins the client's scripts, in the order web/page/client-scripts.txt gives,
// into web/static/js/bundle/client.js with a source map beside it, so the main
// page makes one request and one compile instead of one per file.
//
// The files stay classic scripts run one after another. Each of our own is
// minified on its own (names declared at a file's top level are globals the
// other files use, so they keep their names); the vendored files, minified
// already and carrying their licence headers, are copied as they are. Pieces
// are joined between newlines and a semicolon, so a file that ends without one
// cannot run into the next. Their own source-map comments are dropped: the
// bundle's map points at the original files, line and column. The bundle is
// written only when its bytes change, so the shell's asset table is not packed
// again for nothing.
//
//   node scripts/bundle-client.mjs [--check]
//     --check  write nothing; exit 1 when the bundle on disk is not what the
//              sources give now (a source changed since the last build)
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { fileURLToPath } from 'node:url';
import { decode, encode } from '@jridgewell/sourcemap-codec';
import { minifySync } from 'rolldown/utils';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const manifestPath = join(root, 'web/page/client-scripts.txt');
export const staticDir = join(root, 'web/static');
export const bundlePath = 'js/bundle/client.js';

/** The scripts the manifest names, as paths under web/static, in order. */
export function clientScripts(text = readFileSync(manifestPath, 'utf8')) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

const SOURCE_MAP_COMMENT = /^[ \t]*\/\/[#@] sourceMappingURL=.*$/gm;
const SEPARATOR = '\n;\n';

const isVendored = (script) => script.endsWith('.min.js');

// A file copied as it is maps each of its lines to itself.
function copied(text) {
  const code = text.replace(SOURCE_MAP_COMMENT, '');
  return { code, lines: code.split('\n').map((line, n) => (line === '' ? [] : [[0, 0, n, 0]])), names: [] };
}

function minified(script, text) {
  const result = minifySync(script, text, { sourcemap: true });
  if (result.errors.length) {
    throw new Error(`${script}: ${result.errors.map((error) => error.message).join('; ')}`);
  }
  // A comment line pointing at a map is dropped by the minifier already.
  return { code: result.code.replace(/\n+$/, ''), lines: decode(result.map.mappings), names: result.map.names };
}

/** The bundle's text and its map (as JSON text), made from the files on disk. */
export function buildBundle(scripts = clientScripts(), dir = staticDir) {
  const pieces = [];
  const lines = [];
  const names = [];
  for (const [index, script] of scripts.entries()) {
    const file = join(dir, script);
    if (!existsSync(file)) throw new Error(`${script}, named in ${manifestPath}, is missing from ${dir}`);
    const text = readFileSync(file, 'utf8');
    const piece = isVendored(script) ? copied(text) : minified(script, text);
    if (index > 0) lines.push([]);  // the separator's own line
    const nameBase = names.length;
    names.push(...piece.names);
    const codeLines = piece.code.split('\n').length;
    for (let n = 0; n < codeLines; n += 1) {
      lines.push((piece.lines[n] ?? []).map((segment) => {
        const moved = [segment[0], index, segment[2], segment[3]];
        if (segment.length === 5) moved.push(segment[4] + nameBase);
        return moved;
      }));
    }
    pieces.push(piece.code);
  }
  const name = posix.basename(bundlePath);
  const map = {
    version: 3,
    file: name,
    sources: scripts.map((script) => posix.relative(posix.dirname(bundlePath), script)),
    names,
    mappings: encode(lines),
  };
  return { code: `${pieces.join(SEPARATOR)}\n//# sourceMappingURL=${name}.map\n`, map: JSON.stringify(map) };
}

function main() {
  const check = process.argv.includes('--check');
  const { code, map } = buildBundle();
  const target = join(staticDir, bundlePath);
  const outputs = [[target, code], [`${target}.map`, map]];
  const stale = outputs.filter(([file, text]) => !existsSync(file) || readFileSync(file, 'utf8') !== text);
  if (check) {
    for (const [file] of stale) console.error(`bundle-client: ${file} does not match its sources; build again`);
    process.exit(stale.length ? 1 : 0);
  }
  mkdirSync(dirname(target), { recursive: true });
  for (const [file, text] of stale) writeFileSync(file, text);
  console.log(`bundle-client: ${clientScripts().length} scripts in ${bundlePath}${stale.length ? '' : ' (unchanged)'}`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
