// Joins the client's scripts, in the order web/page/client-scripts.txt gives,
// into web/static/js/bundle/client.js with a source map beside it, so the main
// page makes one request and one compile instead of one per file.
//
// The files stay classic scripts run one after another: each is copied as it
// is, between newlines and a semicolon, so a file that ends without one cannot
// run into the next. Their own source-map comments are dropped (the bundle's
// map points at the files themselves). The bundle is written only when its
// bytes change, so the shell's asset table is not packed again for nothing.
//
//   node scripts/bundle-client.mjs [--check]
//     --check  write nothing; exit 1 when the bundle on disk is not what the
//              sources give now (a source changed since the last build)
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import MagicString, { Bundle } from 'magic-string';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const manifestPath = join(root, 'web/page/client-scripts.txt');
export const staticDir = join(root, 'web/static');
export const bundlePath = 'js/bundle/client.js';

/** The scripts the manifest names, as paths under web/static, in order. */
export function clientScripts(text = readFileSync(manifestPath, 'utf8')) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

const SOURCE_MAP_COMMENT = /^[ \t]*\/\/[#@] sourceMappingURL=.*$/gm;

/** The bundle's text and its map (as JSON text), made from the files on disk. */
export function buildBundle(scripts = clientScripts(), dir = staticDir) {
  const bundle = new Bundle({ separator: '\n;\n' });
  for (const script of scripts) {
    const file = join(dir, script);
    if (!existsSync(file)) throw new Error(`${script}, named in ${manifestPath}, is missing from ${dir}`);
    const source = new MagicString(readFileSync(file, 'utf8'));
    for (const found of source.original.matchAll(SOURCE_MAP_COMMENT)) {
      source.remove(found.index, found.index + found[0].length);
    }
    bundle.addSource({ filename: script, content: source });
  }
  const map = bundle.generateMap({ file: bundlePath, includeContent: false });
  const name = bundlePath.slice(bundlePath.lastIndexOf('/') + 1);
  return { code: `${bundle.toString()}\n//# sourceMappingURL=${name}.map\n`, map: map.toString() };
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
