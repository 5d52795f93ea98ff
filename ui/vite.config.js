import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const icons = fileURLToPath(new URL('../icons/', import.meta.url));

// Only the two pictures of the icons folder belong to the page (the folder also holds
// its README and the script that draws them).
function pictures() {
  return {
    name: 'corvane-pictures',
    generateBundle() {
      for (const fileName of ['icon.ico', 'logo.png']) {
        if (existsSync(icons + fileName)) {
          this.emitFile({ type: 'asset', fileName, source: readFileSync(icons + fileName) });
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pictures()],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.js'],
    include: ['test/**/*.test.{js,jsx}'],
  },
});
