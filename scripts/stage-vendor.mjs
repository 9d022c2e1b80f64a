// Copies the client's two third-party scripts from the pinned npm packages
// into web/static/js/vendor, refusing anything but the pinned versions.
import { readFileSync, mkdirSync, copyFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pinned = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).dependencies;
const vendorDir = join(root, 'web/static/js/vendor');

const libraries = [
  { pkg: 'marked', file: 'marked.min.js', from: 'marked.min.js', banner: /marked v(\d+\.\d+\.\d+)/ },
  { pkg: 'dompurify', file: 'purify.min.js', from: 'dist/purify.min.js', banner: /DOMPurify (\d+\.\d+\.\d+)/ },
];

function fail(message) {
  console.error(`stage-vendor: ${message}`);
  console.error('stage-vendor: run `npm ci` in the project root (or `make deps`) and build again.');
  process.exit(1);
}

mkdirSync(vendorDir, { recursive: true });
for (const lib of libraries) {
  const want = pinned[lib.pkg];
  const pkgDir = join(root, 'node_modules', lib.pkg);
  const source = join(pkgDir, lib.from);
  if (!existsSync(source)) fail(`${lib.pkg} is not installed (${source} is missing).`);
  const installed = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
  if (installed !== want) fail(`${lib.pkg} ${installed} is installed, but ${want} is pinned.`);
  const banner = readFileSync(source, 'utf8').slice(0, 400).match(lib.banner);
  if (!banner || banner[1] !== want) fail(`${source} does not carry the ${lib.pkg} ${want} banner.`);
  // Copy only on change, so the asset table is not rebuilt on every build.
  const target = join(vendorDir, lib.file);
  if (!existsSync(target) || !readFileSync(target).equals(readFileSync(source))) copyFileSync(source, target);
}
console.log(`stage-vendor: marked ${pinned.marked} and DOMPurify ${pinned.dompurify} staged`);
