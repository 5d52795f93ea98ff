import '@testing-library/jest-dom/vitest';
import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';
import { installBridge } from './fakeBridge.js';

// The host injects its bridge before any page script runs; the stores read it on load.
installBridge();

beforeEach(() => {
  for (const level of ['log', 'error', 'warn']) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
