// A private X display: Xvfb picks a free display number itself (-displayfd).
import { start, stop } from './processes.mjs';

export async function startXvfb() {
  const child = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp']);
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${child.output}`)), 10000);
    child.stdout.on('data', (c) => {
      out += c.toString();
      const m = out.match(/^(\d+)\n/);
      if (m) { clearTimeout(timer); resolve(`:${m[1]}`); }
    });
    child.exited.then(() => { clearTimeout(timer); reject(new Error(`Xvfb ended: ${child.output}`)); });
  });
  return { display, stop: () => stop(child) };
}
