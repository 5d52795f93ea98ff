// Reading values of the replies for display. Replies come from outside, so a field of an
// unexpected type must never reach React as an object: every shown value passes through here.

// A text for display, or undefined when the value is missing or not displayable.
export function text(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return undefined;
}

// The value's text, or the fallback when it is missing, empty or not displayable.
export function textOr(value, fallback) {
  const t = text(value);
  return t === undefined || t === '' ? fallback : t;
}

function toNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

export function rating(value) {
  const n = toNumber(value);
  return Number.isFinite(n) ? n.toFixed(1) : '0.0';
}

export function count(value) {
  const n = toNumber(value);
  return Number.isFinite(n) ? String(n) : '0';
}

// A percentage as it came (above 100 included), for the texts.
export function percent(value) {
  const n = toNumber(value);
  return Number.isFinite(n) ? String(n) : '0';
}

// The same percentage held within 0..100, for the width of a bar.
export function barWidth(value) {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
}

export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The library's time stamp ("YYYY-MM-DD HH:MM:SS") read as a local date and time and written
// as a date in the user's locale; empty when the text is empty or not such a time stamp.
// Parsed by hand: engines differ on whether Date accepts the blank between date and time.
const STAMP = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?)?$/;

export function localDate(value) {
  if (typeof value !== 'string') return '';
  const m = STAMP.exec(value.trim());
  if (!m) return '';
  const [y, mo, d, h = '0', mi = '0', s = '0'] = m.slice(1).map((part) => part ?? '0');
  const date = new Date(+y, +mo - 1, +d, +h, +mi, +s);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== +mo - 1 || date.getDate() !== +d) return '';
  return date.toLocaleDateString();
}
