import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/fullstack/**/*.test.mjs'],
    environment: 'node',
    // Fails a test whose spawned programs reported a sanitizer finding or ended badly.
    setupFiles: ['tests/support/check-processes.setup.mjs'],
    globalSetup: ['tests/fullstack/support/global-setup.mjs'],
    testTimeout: 60000,
    hookTimeout: 60000,
    // The desktop tests share one X screen: one file at a time.
    fileParallelism: false,
  },
});
