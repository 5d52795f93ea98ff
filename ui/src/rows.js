import { isRecord } from './format.js';

// Whether two library rows hold the same keys with the same values. Rows are maps of texts;
// a value of another kind only compares equal to itself.
function sameRow(a, b) {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if (!Object.prototype.hasOwnProperty.call(b, key) || a[key] !== b[key]) return false;
  return true;
}

// A new listing of the library, with the previous row object kept for every row whose
// content has not changed (found by its `mod_id`), and the previous list itself when no row
// changed and none moved. What the views memoize on a row then skips a listing that did not
// change it: a listing equal to the last re-renders nothing.
export function keepUnchangedRows(prev, next) {
  const before = new Map();
  for (const row of prev) {
    if (isRecord(row) && !before.has(row.mod_id)) before.set(row.mod_id, row);
  }
  let same = prev.length === next.length;
  const kept = next.map((row, index) => {
    let out = row;
    if (isRecord(row)) {
      const old = before.get(row.mod_id);
      if (old !== undefined && sameRow(old, row)) out = old;
    }
    if (out !== prev[index]) same = false;
    return out;
  });
  return same ? prev : kept;
}
