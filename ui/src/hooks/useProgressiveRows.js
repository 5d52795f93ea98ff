import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

// Cards that are not in the view yet join it a slice at a time, so that the page paints and
// answers between slices instead of making thousands of cards before its first paint. The
// first render adds FIRST_SLICE of them, and more before that first paint until they reach
// the bottom of the view (the first screenful is there at once). Each later slice, one per
// frame, grows or shrinks with the time the last one took from being asked for to the next
// frame after its paint, aiming at SLICE_MS. A slice is never smaller than an eighth of the
// cards in the view, though: WebKit lays the whole grid out again for every slice (about
// 3 to 10 µs a card here), so small slices in a large grid would cost more in layouts than
// in cards, and a slice at least that large keeps the number of slices, and with it the
// total, close to that of one slice of all.
const FIRST_SLICE = 24;
const SLICE_MS = 60;
const MIN_SLICE = 24;
const MAX_SLICE = 4000;

// `rows` in their order, each with `keyOf(row, index)` as its key, of which this render
// shows every row whose card is in the view already and at most a slice of the others,
// the first ones in order. `viewRef` is the scrolling element, `gridRef` the cards' parent.
// Returns the rows to draw with their keys, in order.
export function useProgressiveRows(rows, keyOf, viewRef, gridRef) {
  // The keys of the cards in the view after the last commit.
  const mounted = useRef(new Set());
  const sliceStart = useRef(0);
  const screenFull = useRef(false);
  // A fresh object for each slice, so that asking for one always renders.
  const [slice, setSlice] = useState(() => ({ size: FIRST_SLICE }));

  // Worked out again for a new list or a new slice only: a render for anything else draws
  // the same cards.
  const { items, waiting } = useMemo(() => {
    const out = { items: [], newOnes: 0, waiting: 0 };
    rows.forEach((row, index) => {
      const key = keyOf(row, index);
      if (mounted.current.has(key)) {
        out.items.push({ key, row });
      } else if (out.newOnes < slice.size) {
        out.items.push({ key, row });
        out.newOnes++;
      } else {
        out.waiting++;
      }
    });
    return out;
  }, [rows, keyOf, slice]);

  useLayoutEffect(() => {
    mounted.current = new Set(items.map((item) => item.key));
    if (sliceStart.current === 0) sliceStart.current = performance.now();
    if (waiting === 0 || screenFull.current) return;
    // Until the cards reach the bottom of the view, the next slice comes before the paint.
    const view = viewRef.current;
    const last = gridRef.current?.lastElementChild;
    if (view && last && last.getBoundingClientRect().top < view.getBoundingClientRect().bottom) {
      setSlice({ size: FIRST_SLICE });
    } else {
      screenFull.current = true;
    }
  }, [items, waiting, viewRef, gridRef]);

  useEffect(() => {
    if (waiting === 0) return undefined;
    // A timer set in an animation frame runs after that frame's paint.
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        const now = performance.now();
        const took = Math.max(1, now - sliceStart.current);
        sliceStart.current = now;
        const size = Math.round(slice.size * Math.min(2, Math.max(0.5, SLICE_MS / took)));
        const floor = Math.max(MIN_SLICE, Math.ceil(mounted.current.size / 8));
        setSlice({ size: Math.min(MAX_SLICE, Math.max(floor, size)) });
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [items, waiting, slice]);

  return items;
}
