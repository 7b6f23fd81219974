// The floor page of the first-draw benches: one element rendered through React 19, built by Vite with
// the page's options, so a load of it shows what any such page costs before its own work.
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';

/** Builds the floor page into a folder of its own (inside node_modules, where its imports resolve). */
export async function buildFloor(folder) {
  const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
  const root = join(ui, 'node_modules', folder);
  await rm(root, { recursive: true, force: true });
  await mkdir(root, { recursive: true });
  await writeFile(
    join(root, 'index.html'),
    '<!doctype html><html lang="vi"><head><meta charset="UTF-8" /><title>Tamrix</title></head><body><div id="root"></div><script type="module" src="/main.jsx"></script></body></html>',
  );
  await writeFile(
    join(root, 'main.jsx'),
    "import { createRoot } from 'react-dom/client';\ncreateRoot(document.getElementById('root')).render(<div className=\"floor\">Tamrix</div>);\n",
  );
  await build({
    root,
    configFile: false,
    logLevel: 'warn',
    plugins: [react()],
    base: '/',
    build: { outDir: join(root, 'dist'), emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, reportCompressedSize: false },
  });
  return { dist: join(root, 'dist'), remove: () => rm(root, { recursive: true, force: true }) };
}
