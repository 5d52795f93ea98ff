import { memo } from 'react';
import { ACCENT } from '../palette.js';

const ringStyle = {
  borderRadius: '50%',
  border: '3px solid rgba(255, 107, 53, 0.3)',
  borderTop: `3px solid ${ACCENT}`,
  animation: 'spin 1s linear infinite',
};

// The turning ring of a download under way, `size` pixels across: a faint circle with its
// top quarter in the accent. Memoized: the card or row around it re-renders with every
// percentage, the ring never changes.
const Ring = memo(function Ring({ size, style }) {
  return <div style={{ width: size, height: size, ...ringStyle, ...style }}></div>;
});

export default Ring;
