import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  // The text tables go out as JSON text: parsed faster than the same data as script.
  json: { stringify: true },
  server: { port: 1430, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page runs in WebKitGTK 2.40+ and current Chromium; nothing older.
    target: 'es2022',
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
});
