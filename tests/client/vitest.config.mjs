import { defineConfig } from 'vitest/config';

// Client unit tests build their own jsdom window per test (see support/),
// so the runner itself stays in plain node.
export default defineConfig({
  test: {
    include: ['tests/client/**/*.test.mjs'],
    environment: 'node',
    testTimeout: 10000,
  },
});
