import { create } from 'zustand';
import { apiKey } from '../bridge/host.js';

// The API key is handed over by the backend at document start; an empty key means downloads
// are refused with "Not authenticated".
export const AuthStore = create(() => ({
  apiKey: apiKey(),
  isAuthenticated: true,
  user: null,
}));

console.log('AuthStore initialized with isAuthenticated:', AuthStore.getState().isAuthenticated);
