// A catalogue served by nginx as fixed files: categories, the first page of mods, the site
// information, and the mods' pictures as PNG files (the stand-in catalogue's own pictures).
import fs from 'node:fs';
import path from 'node:path';

import { repoRoot } from '../../tests/e2e/lib/app.mjs';

const categories = [
  { id: 1, name: 'American Truck Simulator', icon: 'fas fa-truck', color: '#e67e22', mod_count: 8 },
  { id: 2, name: 'Euro Truck Simulator 2', icon: 'fas fa-truck-moving', color: '#3498db', mod_count: 8 },
  { id: 3, name: 'Farming Simulator 22', icon: 'fas fa-tractor', color: '#27ae60', mod_count: 4 },
];

export function catalogueFiles() {
  const pictures = path.join(repoRoot, 'tools', 'catalogue', 'images');
  const pngs = fs.readdirSync(pictures).filter((f) => f.endsWith('.png')).sort();
  const files = {};
  const mods = [];
  for (let i = 1; i <= 20; i++) {
    const category = categories[(i - 1) % categories.length];
    const picture = `/images/mod-${i}.png`;
    files[picture.slice(1)] = { link: path.join(pictures, pngs[i % pngs.length]) };
    mods.push({
      id: i, name: `Bench mod ${i}`, title: `Bench mod ${i}`,
      description: `Mod ${i}: a description about as long as the catalogue's own ones are.`,
      author: `author${i}`, version: '1.2', category: category.name, category_color: category.color,
      category_icon: category.icon, main_image_url: picture, rating: 4.5, downloads: 1000 + i,
    });
  }
  files['api/categories.json'] = JSON.stringify({ categories });
  files['api/mods.json'] = JSON.stringify({ data: mods, total: mods.length, page: 1, limit: 20 });
  files['api/site.json'] = JSON.stringify({ site_name: 'Bench catalogue', site_description: 'Mods', site_url: 'https://example.invalid', version: '1.0' });
  return files;
}

export const catalogueLocations = `
  location = /api/v1/categories { try_files /api/categories.json =404; }
  location = /api/v1/mods { try_files /api/mods.json =404; }
  location = /api/v1/site/info { try_files /api/site.json =404; }
  location /images/ { default_type image/png; }`;
