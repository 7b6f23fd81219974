import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The faces the first screen uses. Without a preload the page asks for a font only once its text has
// been laid out with the fallback face, and every font that then arrives lays the whole page out again;
// preloaded, they are on hand by the first layout. The Vietnamese ranges are among them: Vietnamese is
// the interface's first language, so its texts need them from the first frame.
const FIRST_FONTS = /^assets\/(montserrat-(latin|vietnamese)|jetbrains-mono-latin)-wght-normal-[\w-]+\.woff2$/;

function preloadFirstFonts(): Plugin {
  return {
    name: 'tamrix-preload-first-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {})
          .filter((f) => FIRST_FONTS.test(f))
          .sort();
        return files.map((f) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: '/' + f, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFirstFonts()],
  base: '/',
  // The text tables go out as JSON text: parsed faster than the same data as script.
  json: { stringify: true },
  server: { port: 1430, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page runs in WebKitGTK 2.40+ and current Chromium; nothing older.
    target: 'es2022',
    // Nothing is inlined but the two small files of symbols: as data in the style sheet they cost no
    // request of their own, and the page's other six files are fetched at once (a browser opens at most
    // six connections to one server, so a seventh and eighth file would wait for a free one).
    assetsInlineLimit: (file) => /[\\/]fonts[\\/]marks-(book|bold)\.woff2$/.test(file),
    reportCompressedSize: false,
    // React goes out as a chunk of its own, fetched beside the page's code (a module preload): the browser
    // parses the two scripts on two threads at once instead of one script twice as long, so the page's
    // code is ready to run sooner.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
});
