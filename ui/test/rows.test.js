import { describe, expect, it } from 'vitest';
import { keepUnchangedRows } from '../src/rows.js';
import { localRow } from './fakeBridge.js';

describe('keepUnchangedRows', () => {
  const a = localRow(1);
  const b = localRow(2);
  const prev = [a, b];
  it.each([
    ['the same rows in fresh objects give the previous list', [{ ...a }, { ...b }], (out) => out === prev],
    ['a changed value gives a fresh row', [{ ...a, enabled: 'false' }, { ...b }], (out) => out[0] !== a && out[1] === b],
    ['a key more gives a fresh row', [{ ...a, extra: 'x' }, { ...b }], (out) => out[0] !== a && out[1] === b],
    ['a key less gives a fresh row', [(({ name: _n, ...rest }) => rest)(a), { ...b }], (out) => out[0] !== a],
    ['moved rows keep their objects in a new list', [{ ...b }, { ...a }], (out) => out !== prev && out[0] === b && out[1] === a],
    ['a row added at the top', [localRow(3), { ...a }, { ...b }], (out) => out.length === 3 && out[1] === a && out[2] === b],
    ['a row gone', [{ ...b }], (out) => out.length === 1 && out[0] === b],
    ['values that are not texts compare by identity', [{ ...a, name: {} }, { ...b }], (out) => out[0] !== a],
    ['entries that are not rows stay as they came', [null, 'x', { ...b }], (out) => out[0] === null && out[1] === 'x' && out[2] === b],
  ])('%s', (_, next, check) => {
    expect(check(keepUnchangedRows(prev, next))).toBe(true);
  });
});
