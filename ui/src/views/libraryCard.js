import { textOr } from '../format.js';
import { DANGER, DIM_TEXT } from '../palette.js';

// The cards of My Mods are made as DOM, not by React: each is a deep clone of one prototype
// with its four texts filled in. Clones share their prototype's attributes and inline styles,
// so WebKit resolves and keeps one style for what would otherwise be thousands of equal ones:
// a library of 5,000 mods takes about half the style time and half the memory of cards made
// element by element, as React makes them. The markup is the card's whole contract; the
// element it makes is the same as React rendered before, inline styles included.

// A card off screen is neither laid out nor painted; until it has been on screen once it
// takes the height of a card with a title of one line and two lines of description.
const cardStyle = { contentVisibility: 'auto', containIntrinsicSize: 'auto 334px' };
const byStyle = { fontSize: '12px', color: DIM_TEXT, marginTop: '8px', marginBottom: '12px' };
const statusStyle = { fontSize: '12px', color: DIM_TEXT, marginBottom: '12px' };
const deleteStyle = { background: DANGER };

function element(tag, className, style, ...children) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (style) Object.assign(e.style, style);
  e.append(...children);
  return e;
}

let prototype = null;

function makePrototype() {
  return element(
    'div',
    'mod-card',
    cardStyle,
    element('div', 'mod-card-image', null, element('i', 'fas fa-cube')),
    element(
      'div',
      'mod-card-content',
      null,
      element('h3', 'mod-title', null, ''),
      element('p', 'mod-description', null, ''),
      element('div', null, byStyle, ''),
      element('div', null, statusStyle, ''),
      element('button', 'download-btn', deleteStyle, element('i', 'fas fa-trash'), ' Delete'),
    ),
  );
}

// The row each card shows, for the grid's one click handler, and the card last made for each
// row object, which the row's later renders show again.
const rowOfCard = new WeakMap();
const cardOfRow = new WeakMap();

// A new card showing `row`.
function makeLibraryCard(row) {
  prototype ??= makePrototype();
  const card = prototype.cloneNode(true);
  const [title, description, by, status] = card.lastChild.childNodes;
  title.firstChild.data = textOr(row.name, 'Unknown Mod');
  description.firstChild.data = textOr(row.description, 'No description available');
  by.firstChild.data = `By ${textOr(row.author, 'Unknown')} • v${textOr(row.version, '1.0')}`;
  status.firstChild.data = `Status: ${row.enabled === 'true' ? 'Enabled' : 'Disabled'}`;
  rowOfCard.set(card, row);
  cardOfRow.set(row, card);
  return card;
}

// The cards of My Mods for the grid (hooks/useCardGrid.js).
export const libraryDeck = {
  cardOf: (row) => cardOfRow.get(row),
  make: makeLibraryCard,
};

// The row of the card whose "Delete" button `target` is or is inside, or undefined.
export function rowToDelete(target) {
  const button = target instanceof Element ? target.closest('.download-btn') : null;
  const card = button?.closest('.mod-card');
  return card ? rowOfCard.get(card) : undefined;
}
