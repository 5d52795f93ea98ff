// Prints the Subresource Integrity value of the Font Awesome stylesheet that index.html links,
// computed from the same file of the npm package, and checks index.html carries it.
// Usage: node scripts/sri.mjs        (exits 1 when index.html is out of date)
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = `${dirname(dirname(fileURLToPath(import.meta.url)))}/`;

export function fontAwesomeIntegrity() {
  const css = readFileSync(`${root}node_modules/@fortawesome/fontawesome-free/css/all.min.css`);
  return 'sha512-' + createHash('sha512').update(css).digest('base64');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const sri = fontAwesomeIntegrity();
  console.log(sri);
  const html = readFileSync(`${root}index.html`, 'utf8');
  if (!html.includes(`integrity="${sri}"`)) {
    console.error('index.html does not carry this integrity value');
    process.exit(1);
  }
}
