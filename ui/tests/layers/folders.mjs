// The page's folders as layers: every import between two folders of a source tree must run one way.
// Each file belongs to the first folder of its path under the root (files at the root belong to "."); an
// import of a file in another folder is an edge between the two folders. The check fails on any circle of
// folders: a pair that imports both ways, or a longer round (a -> b -> c -> a).
//
//   node tests/layers/folders.mjs [root]     (root: src by default)
import { readdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const sourceExt = /\.(ts|tsx|mts|js|jsx|mjs)$/;
const resolveExt = ['', '.ts', '.tsx', '.mts', '.js', '.jsx', '.mjs', '.json', '/index.ts', '/index.tsx', '/index.js'];

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (sourceExt.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

// The file a relative specifier names, or null when it names none (a package, or a file that is missing:
// the type check reports that one).
function resolveSpecifier(from, spec) {
  if (!spec.startsWith('./') && !spec.startsWith('../')) return null;
  const base = resolve(dirname(from), spec);
  for (const ext of resolveExt) {
    const path = base + ext;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

/** The folder of a file under root: its first path segment, or "." for a file at the root. */
export function folderOf(root, file) {
  const parts = relative(root, file).split(sep);
  return parts.length === 1 ? '.' : parts[0];
}

/**
 * The folders' imports under root: a map from each importing folder to a map from each folder it imports
 * to the imports that make the edge ("file -> file", relative to root). Static imports, `export ... from`
 * and `import()` with a literal all count, type-only ones too.
 */
export function folderGraph(root) {
  root = resolve(root);
  const graph = new Map();
  for (const file of sourceFiles(root)) {
    const from = folderOf(root, file);
    if (!graph.has(from)) graph.set(from, new Map());
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    for (const { fileName } of importedFiles) {
      const target = resolveSpecifier(file, fileName);
      if (!target || relative(root, target).startsWith('..')) continue;
      const to = folderOf(root, target);
      if (to === from) continue;
      const edges = graph.get(from);
      if (!edges.has(to)) edges.set(to, []);
      edges.get(to).push(`${relative(root, file)} -> ${relative(root, target)}`);
    }
  }
  return graph;
}

// Tarjan's strongly connected components: each component of more than one folder holds a circle.
function components(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const out = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v)?.keys() ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1) out.push(part.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return out;
}

// The shortest round from start back to itself inside one component (breadth first).
function round(graph, part, start) {
  const inPart = new Set(part);
  const prev = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of [...(graph.get(v)?.keys() ?? [])].sort()) {
      if (!inPart.has(w)) continue;
      if (w === start) {
        const path = [v];
        for (let p = prev.get(v); p !== null; p = prev.get(p)) path.unshift(p);
        return [...path, start];
      }
      if (!prev.has(w)) {
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start];
}

/**
 * What makes the folders circular: `pairs` the folder pairs that import each other ([a, b] with a < b),
 * `rounds` for each circle of more than two folders that is not just two-way pairs, one round through it.
 */
export function folderCircles(graph) {
  const imports = (a, b) => graph.get(a)?.has(b) ?? false;
  const pairs = [];
  for (const [a, edges] of graph) for (const b of edges.keys()) if (a < b && imports(b, a)) pairs.push([a, b]);
  pairs.sort((x, y) => x.join(' ').localeCompare(y.join(' ')));
  const rounds = [];
  for (const part of components(graph)) {
    const r = round(graph, part, part[0]);
    if (r.length > 3) rounds.push(r);
  }
  return { pairs, rounds };
}

/** The report's lines: empty when every folder pair imports one way. */
export function checkFolders(root) {
  const graph = folderGraph(root);
  const { pairs, rounds } = folderCircles(graph);
  const lines = [];
  for (const [a, b] of pairs) {
    lines.push(`folders ${a} and ${b} import each other:`);
    for (const edge of [...graph.get(a).get(b), ...graph.get(b).get(a)]) lines.push(`  ${edge}`);
  }
  for (const r of rounds) {
    lines.push(`folders import in a circle: ${r.join(' -> ')}`);
    for (let i = 0; i + 1 < r.length; i++) lines.push(`  ${graph.get(r[i]).get(r[i + 1])[0]}`);
  }
  return lines;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? 'src';
  const lines = checkFolders(root);
  if (lines.length) {
    console.error(lines.join('\n'));
    process.exit(1);
  }
  console.log(`${root}: every folder pair imports one way`);
}
