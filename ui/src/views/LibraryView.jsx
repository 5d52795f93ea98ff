import { memo, useCallback, useMemo, useRef } from 'react';
import { isRecord, text, textOr } from '../format.js';
import { useProgressiveRows } from '../hooks/useProgressiveRows.js';
import { ACCENT, BODY_TEXT, DANGER, DIM_TEXT, WHITE } from '../palette.js';
import CategoryRow from './CategoryRow.jsx';

// A card off screen is neither laid out nor painted; until it has been on screen once it
// takes the height of a card with a title of one line and two lines of description.
const cardStyle = { contentVisibility: 'auto', containIntrinsicSize: 'auto 334px' };
const byStyle = { fontSize: 12, color: DIM_TEXT, marginTop: 8, marginBottom: 12 };
const statusStyle = { fontSize: 12, color: DIM_TEXT, marginBottom: 12 };
const deleteStyle = { background: DANGER };

// Memoized on its row, which a new listing keeps while the row's content is unchanged.
const LibraryCard = memo(function LibraryCard({ row, onDelete }) {
  return (
    <div className="mod-card" style={cardStyle}>
      <div className="mod-card-image">
        <i className="fas fa-cube"></i>
      </div>
      <div className="mod-card-content">
        <h3 className="mod-title">{textOr(row.name, 'Unknown Mod')}</h3>
        <p className="mod-description">{textOr(row.description, 'No description available')}</p>
        <div style={byStyle}>{`By ${textOr(row.author, 'Unknown')} • v${textOr(row.version, '1.0')}`}</div>
        <div style={statusStyle}>{`Status: ${row.enabled === 'true' ? 'Enabled' : 'Disabled'}`}</div>
        <button className="download-btn" style={deleteStyle} onClick={() => onDelete(row.mod_id)}>
          <i className="fas fa-trash"></i>
          {' Delete'}
        </button>
      </div>
    </div>
  );
});

const cardKey = (row, index) => text(row.mod_id) ?? `#${index}`;

// The cards go into runs of about RUN_LENGTH, each drawn by a component of its own, so that a
// render of thousands of cards compares a few hundred runs, not every card. A run begins at
// a card whose key hashes to a multiple of RUN_LENGTH (the first run begins at the top), so
// the runs depend on the rows themselves and not on their positions: a slice added at the
// end, or a finished download added at the top, changes the runs it falls into and no other.
const RUN_LENGTH = 64;

function beginsRun(key) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < key.length; i++) hash = Math.imul(hash ^ key.charCodeAt(i), 0x01000193);
  return (hash >>> 0) % RUN_LENGTH === 0;
}

function runsOf(items) {
  const runs = [];
  let run = null;
  for (const item of items) {
    if (run === null || beginsRun(item.key)) {
      run = { key: run === null ? '^' : item.key, items: [] };
      runs.push(run);
    }
    run.items.push(item);
  }
  return runs;
}

const sameRun = (a, b) =>
  a.onDelete === b.onDelete &&
  a.items.length === b.items.length &&
  a.items.every((item, i) => item.key === b.items[i].key && item.row === b.items[i].row);

const CardRun = memo(function CardRun({ items, onDelete }) {
  return items.map(({ key, row }) => <LibraryCard key={key} row={row} onDelete={onDelete} />);
}, sameRun);

export default function LibraryView({ categories, localMods, selectedCategory, onSelectCategory, onRefresh, onDelete }) {
  // Worked out once per listing (and per selection), not at every render.
  const rows = useMemo(() => localMods.filter(isRecord), [localMods]);
  const counts = useMemo(() => {
    const byCategory = new Map();
    for (const row of rows) byCategory.set(row.category, (byCategory.get(row.category) ?? 0) + 1);
    return byCategory;
  }, [rows]);
  const shown = useMemo(
    () => (selectedCategory === null ? rows : rows.filter((row) => row.category === selectedCategory)),
    [rows, selectedCategory],
  );
  const badgeFor = useCallback((name) => counts.get(name) ?? 0, [counts]);

  const viewRef = useRef(null);
  const gridRef = useRef(null);
  const cards = useProgressiveRows(shown, cardKey, viewRef, gridRef);
  const runs = useMemo(() => runsOf(cards), [cards]);

  return (
    <div className="main-content" ref={viewRef}>
      <h1 className="section-title">My Mods</h1>
      <CategoryRow
        categories={categories}
        selected={selectedCategory}
        allCount={localMods.length}
        badgeFor={badgeFor}
        onSelect={onSelectCategory}
      />
      {localMods.length === 0 ? (
        <div style={{ textAlign: 'center', padding: 60, color: BODY_TEXT }}>
          <div style={{ marginBottom: 16 }}>
            <i className="fas fa-download" style={{ fontSize: 48 }}></i>
          </div>
          <div>No mods downloaded yet</div>
          <button
            onClick={onRefresh}
            style={{
              marginTop: 16,
              padding: '8px 16px',
              background: ACCENT,
              color: WHITE,
              border: 'none',
              borderRadius: 4,
              cursor: 'pointer',
            }}
          >
            Refresh Mods
          </button>
          <div style={{ fontSize: 12, color: '#666', marginTop: 8 }}>
            {`Debug: localMods.length = ${localMods.length}`}
          </div>
        </div>
      ) : (
        <>
          <div style={{ color: DIM_TEXT, marginBottom: 16 }}>{`Found ${shown.length} installed mod(s)`}</div>
          <div className="mod-grid" ref={gridRef}>
            {runs.map((run) => (
              <CardRun key={run.key} items={run.items} onDelete={onDelete} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
