// The interface's lint rules: the recommended sets of ESLint, typescript-eslint and the React hooks
// plugin, over the page's sources, its unit tests and the Node scripts beside them.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import { defineConfig } from 'eslint/config';

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      // Fields that are edited as text keep their own text and put the value back into it from an effect
      // when the value changes from outside; that is how they are meant to work.
      'react-hooks/set-state-in-effect': 'off',
      // Notes that fade after a few seconds read the clock while they draw; a timer draws them again
      // when they are due to go.
      'react-hooks/purity': 'off',
    },
  },
  {
    files: ['tests/unit/**/*.ts', 'tests/mirror/**/*.ts', '*.config.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    // The page tests, the real-window roads and the benches are Node scripts that also hand functions to
    // the browser, so both sets of names are known there.
    files: ['**/*.mjs', '**/*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
