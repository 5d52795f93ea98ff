import { useLayoutEffect } from 'react';
import { afterNextPaint } from '../paint.js';

// Keeps the children of the element `gridRef` the cards of `rows`, in order. React renders
// the grid element only; its children are this hook's. `deck.cardOf(row)` is the card made
// for that row object before, if any, and `deck.make(row)` makes one (which cardOf then
// gives): a row that a new listing kept keeps its card and is not drawn again.
//
// What the grid shows at once, before the paint: every card already in it whose row is still
// listed, the first FIRST_SLICE rows, and rows without a card yet when they are a few (a
// finished download, a row that changed): a listing or a delete changes only the cards of
// rows that came, went or changed. Until the cards reach the bottom of `viewRef` (the
// scrolling element), more come before the paint too. The others join in order, a slice per
// frame, so that the page paints and answers between slices; a slice grows or shrinks with
// the time the last one took from being placed to the next frame after its paint, aiming at
// SLICE_MS. WebKit's style work for the new cards is most of that time. When a slice is due
// while `waitFor.current` holds a promise, the slices wait until it settles: the caller's
// long tasks (a listing's reply) and a slice then do not fall into one frame.
const FIRST_SLICE = 24;
const NEXT_SLICE = 192;
const SLICE_MS = 75;
const MIN_SLICE = 24;
const MAX_SLICE = 4000;
// WebKit lays the whole grid out again for each slice, about 5 µs a card shown here and more
// in a larger grid, so a slice never gets smaller than the larger of a twelfth of the cards
// shown and their square over SQUARE_FLOOR: in a large grid, smaller slices would cost more in
// layouts than in cards. Up to about 5,000 cards the slices stay within a frame's budget.
const FLOOR_SHARE = 12;
const SQUARE_FLOOR = 60000;

// Makes the children of `grid` the cards `cards`, in order, moving, adding and removing as
// few as it can: a card already in place stays where it is.
function place(grid, cards) {
  const wanted = new Set(cards);
  let child = grid.firstElementChild;
  for (const card of cards) {
    while (child !== null && !wanted.has(child)) {
      const next = child.nextElementSibling;
      child.remove();
      child = next;
    }
    if (child === card) child = child.nextElementSibling;
    else grid.insertBefore(card, child);
  }
  while (child !== null) {
    const next = child.nextElementSibling;
    child.remove();
    child = next;
  }
}

export function useCardGrid(rows, deck, gridRef, viewRef, waitFor) {
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid) return undefined;

    // The card made for each row before this pass, if any.
    const known = rows.map((row) => deck.cardOf(row));
    // Each row's card; a card can stand in one place only, so a row object listed twice
    // gets a card of its own the second time.
    const cards = new Array(rows.length);
    const used = new Set();
    const cardAt = (i) => {
      if (cards[i] === undefined) {
        let card = known[i];
        if (card === undefined || used.has(card)) card = deck.make(rows[i]);
        used.add(card);
        cards[i] = card;
      }
      return cards[i];
    };

    const admitted = new Array(rows.length).fill(false);
    let admittedCount = 0;
    const admit = (i) => {
      if (!admitted[i]) {
        admitted[i] = true;
        admittedCount++;
      }
    };
    const fresh = [];
    for (let i = 0; i < rows.length; i++) {
      if (known[i] === undefined) fresh.push(i);
      else if (known[i].parentNode === grid) admit(i);
    }
    for (let i = 0; i < Math.min(FIRST_SLICE, rows.length); i++) admit(i);
    if (fresh.length <= FIRST_SLICE) fresh.forEach(admit);
    // Every row before `frontier` is admitted.
    let frontier = 0;
    const advance = () => {
      while (frontier < rows.length && admitted[frontier]) frontier++;
    };
    const placeAdmitted = () => {
      const shown = [];
      for (let i = 0; i < rows.length; i++) if (admitted[i]) shown.push(cardAt(i));
      place(grid, shown);
    };
    // Admits and places the next `count` rows not admitted yet. When no row after them is in
    // the grid (the usual slice), their cards go at its end without walking the others.
    const admitNext = (count) => {
      const from = frontier;
      const atEnd = admittedCount === frontier;
      for (let i = frontier; i < rows.length && count > 0; i++) {
        if (!admitted[i]) {
          admit(i);
          count--;
        }
      }
      advance();
      if (!atEnd) return placeAdmitted();
      const added = [];
      for (let i = from; i < frontier; i++) added.push(cardAt(i));
      grid.append(...added);
    };

    advance();
    placeAdmitted();
    const view = viewRef.current;
    while (frontier < rows.length && view) {
      const last = cards[frontier - 1];
      if (last && last.getBoundingClientRect().top >= view.getBoundingClientRect().bottom) break;
      admitNext(FIRST_SLICE);
    }
    if (frontier === rows.length) return undefined;

    let size = NEXT_SLICE;
    let cancel = () => {};
    let ended = false;
    let placedAt = performance.now();
    const nextSlice = () => {
      cancel = afterNextPaint(() => {
        const pending = waitFor?.current;
        if (pending) {
          const resume = () => {
            if (ended) return;
            placedAt = performance.now();
            nextSlice();
          };
          pending.then(resume, resume);
          return;
        }
        const now = performance.now();
        const took = Math.max(1, now - placedAt);
        size = Math.round(size * Math.min(2, Math.max(0.5, SLICE_MS / took)));
        const count = admittedCount;
        const floor = Math.max(MIN_SLICE, count / FLOOR_SHARE, (count * count) / SQUARE_FLOOR);
        size = Math.min(MAX_SLICE, Math.ceil(Math.max(floor, size)));
        placedAt = now;
        admitNext(size);
        if (frontier < rows.length) nextSlice();
      });
    };
    nextSlice();
    return () => {
      ended = true;
      cancel();
    };
  }, [rows, deck, gridRef, viewRef, waitFor]);
}
