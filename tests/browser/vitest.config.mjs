import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.mjs'],
    environment: 'node',
    // Fails a test whose spawned programs reported a sanitizer finding or ended badly.
    setupFiles: ['tests/support/check-processes.setup.mjs'],
    testTimeout: 30000,
    hookTimeout: 30000,
    // One Chromium at a time: the machine has two cores.
    fileParallelism: false,
  },
});
