import { defineConfig } from 'vitest/config';

// The page's copy of the engine's target choice, checked against the real program (tools/driver).
export default defineConfig({
  test: {
    include: ['tests/mirror/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 30000,
  },
});
