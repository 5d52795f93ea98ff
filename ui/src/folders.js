import { homeDir } from './bridge/host.js';

// The folder proposed for a category that has none yet: a "Games" folder named after the
// category without its white space, in the platform's usual place.
export function proposedFolder(categoryName) {
  const compact = String(categoryName).replace(/\s+/g, '');
  if (/Windows/i.test(navigator.userAgent)) return `C:\\Games\\${compact}`;
  const home = homeDir().replace(/\/+$/, '');
  return home ? `${home}/Games/${compact}` : `~/Games/${compact}`;
}
