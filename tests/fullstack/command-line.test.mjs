// What the programs say about their command line, against what the README
// tells a person: every option and variable in the README's tables is in the
// program's --help, and every one --help lists is in the README, so neither
// can drift from the table both programs' texts are generated from.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { projectRoot, serverBinary, shellBinary } from './support/paths.mjs';

const run = promisify(execFile);
const readme = readFileSync(join(projectRoot, 'README.md'), 'utf8');
const NAME = /--[a-z][a-z-]*|\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/g;
const IS_NAME = /^(--[a-z][a-z-]*|[A-Z][A-Z0-9]*_[A-Z0-9_]+)$/;
// Answered by every program and said once in the README's install section.
const GENERIC = new Set(['--help', '--version']);

/** Options and variables named in the first column of the tables of one README section. */
function readmeNames(heading) {
  const start = readme.indexOf(`\n## ${heading}\n`);
  expect(start, `README section "${heading}"`).toBeGreaterThan(-1);
  const end = readme.indexOf('\n## ', start + 1);
  const section = readme.slice(start, end === -1 ? undefined : end);
  const names = section.split('\n')
    .filter((line) => /^\| `/.test(line))
    .flatMap((line) => line.split('|')[1].match(NAME) ?? []);
  return new Set(names);
}

/** Options and variables that --help lists as entries (indented, first on their line). */
function helpNames(help) {
  return new Set(help.split('\n')
    .map((line) => line.match(/^ {2}(\S+)/)?.[1])
    .filter((name) => name && IS_NAME.test(name)));
}

describe.each([
  { program: 'mcp-brenvar-server', binary: serverBinary, heading: 'Using it with an agent' },
  { program: 'mcp-brenvar-desktop', binary: shellBinary, heading: 'The desktop window on its own' },
])('$program --help', ({ program, binary, heading }) => {
  it('lists exactly the options and variables the README lists for it', async () => {
    const { stdout, stderr } = await run(binary, ['--help']);
    expect(stderr).toBe('');
    expect(stdout).toMatch(new RegExp(`^Usage: ${program}`));
    const inHelp = [...helpNames(stdout)].filter((name) => !GENERIC.has(name)).sort();
    const inReadme = [...readmeNames(heading)].sort();
    expect(inHelp).toEqual(inReadme);
    for (const name of GENERIC) expect(stdout).toMatch(new RegExp(`^ {2}${name}\\b`, 'm'));
  });

  it('refuses an unknown argument with its usage, without starting', async () => {
    const failure = await run(binary, ['--no-such-option'], { timeout: 10000 }).catch((error) => error);
    expect(failure.code).toBe(2);
    expect(failure.stderr).toContain("'--no-such-option'");
    expect(failure.stderr).toContain(`Usage: ${program}`);
    expect(failure.stdout).toBe('');
  });
});
