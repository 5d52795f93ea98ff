// Runs `callback` once the next frame has been painted: a timer set in an animation frame
// runs after that frame's paint. Returns a function that cancels it.
export function afterNextPaint(callback) {
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
