// The host injects window.__CORVANE__ at document start: its postMessage (which adds the run's
// invoke key) and the three settings, catalogueUrl, apiKey and homeDir. Outside the app
// (tests, a plain browser) it is absent.
export function host() {
  return typeof window !== 'undefined' ? window.__CORVANE__ : undefined;
}

function setting(name) {
  const value = host()?.settings?.[name];
  return typeof value === 'string' ? value : '';
}

export const catalogueUrl = () => setting('catalogueUrl');
export const apiKey = () => setting('apiKey');
export const homeDir = () => setting('homeDir');
