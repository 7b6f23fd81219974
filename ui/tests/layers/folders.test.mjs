// The folder check on small trees written to a temporary folder: each tree has the imports that make (or
// do not make) a circle of folders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkFolders, folderCircles, folderGraph } from './folders.mjs';

const script = join(dirname(fileURLToPath(import.meta.url)), 'folders.mjs');

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'tamrix-layers-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

function circles(files) {
  const root = tree(files);
  try {
    return folderCircles(folderGraph(root));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const cases = [
  {
    name: 'a pair that imports both ways',
    files: {
      'a/x.ts': "import { y } from '../b/y';\nexport const x = y;\n",
      'b/y.ts': "import type { Z } from '../a/z';\nexport const y = 1;\n",
      'a/z.ts': 'export type Z = 1;\n',
    },
    pairs: [['a', 'b']],
    rounds: [],
  },
  {
    name: 'one way only',
    files: {
      'a/x.ts': "import { y } from '../b/y';\nexport const x = y;\n",
      'b/y.ts': "import { w } from './w';\nexport const y = w;\n",
      'b/w.ts': 'export const w = 1;\n',
    },
    pairs: [],
    rounds: [],
  },
  {
    name: 'the root files count as the folder "."',
    files: {
      'main.ts': "import { x } from './a/x';\nconsole.log(x);\n",
      'a/x.ts': "import { s } from '../store';\nexport const x = s;\n",
      'store.ts': 'export const s = 1;\n',
    },
    pairs: [['.', 'a']],
    rounds: [],
  },
  {
    name: 'export ... from makes an edge',
    files: { 'a/x.ts': "export { y } from '../b/y';\n", 'b/y.ts': "import '../a/side';\nexport const y = 1;\n", 'a/side.ts': 'export {};\n' },
    pairs: [['a', 'b']],
    rounds: [],
  },
  {
    name: 'a dynamic import makes an edge',
    files: {
      'a/x.tsx': "export const load = () => import('../b/y').then((m) => m.y);\n",
      'b/y.ts': "import { z } from '../a/z';\nexport const y = z;\n",
      'a/z.ts': 'export const z = 1;\n',
    },
    pairs: [['a', 'b']],
    rounds: [],
  },
  {
    name: 'comments, strings, packages and imports inside one folder make none',
    files: {
      'a/x.ts':
        "// import { y } from '../b/y';\nimport { useState } from 'react';\nexport const t = \"import q from '../b/y'\";\nexport const s = useState;\n",
      'b/y.ts': "import { x } from '../a/x';\nimport { w } from './w';\nexport const y = [x, w];\n",
      'b/w.ts': 'export const w = 1;\n',
    },
    pairs: [],
    rounds: [],
  },
  {
    name: 'a longer circle',
    files: {
      'a/x.ts': "import { y } from '../b/y';\nexport const x = y;\n",
      'b/y.ts': "import { z } from '../c/z';\nexport const y = z;\n",
      'c/z.ts': "import type { X } from '../a/t';\nexport const z: X = 1;\n",
      'a/t.ts': 'export type X = number;\n',
    },
    pairs: [],
    rounds: [['a', 'b', 'c', 'a']],
  },
];

for (const c of cases) {
  test(c.name, () => {
    const got = circles(c.files);
    assert.deepEqual(got.pairs, c.pairs);
    assert.deepEqual(got.rounds, c.rounds);
  });
}

test('the report names the pair and the imports each way', () => {
  const root = tree(cases[0].files);
  try {
    assert.deepEqual(checkFolders(root), ['folders a and b import each other:', '  a/x.ts -> b/y.ts', '  b/y.ts -> a/z.ts']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the command fails on a two-way pair and passes a one-way tree', () => {
  const bad = tree(cases[0].files);
  const good = tree(cases[1].files);
  try {
    assert.throws(
      () => execFileSync(process.execPath, [script, bad], { stdio: 'pipe' }),
      (e) => e.status === 1 && String(e.stderr).includes('folders a and b import each other'),
    );
    assert.match(execFileSync(process.execPath, [script, good], { encoding: 'utf8' }), /every folder pair imports one way/);
  } finally {
    rmSync(bad, { recursive: true, force: true });
    rmSync(good, { recursive: true, force: true });
  }
});
