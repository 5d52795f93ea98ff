import { useCallback, useMemo, useRef } from 'react';
import { isRecord } from '../format.js';
import { useCardGrid } from '../hooks/useCardGrid.js';
import { ACCENT, BODY_TEXT, DIM_TEXT, WHITE } from '../palette.js';
import CategoryRow from './CategoryRow.jsx';
import { libraryDeck, rowToDelete } from './libraryCard.js';

export default function LibraryView({
  categories,
  localMods,
  waitFor,
  selectedCategory,
  onSelectCategory,
  onRefresh,
  onDelete,
}) {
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
  useCardGrid(shown, libraryDeck, gridRef, viewRef, waitFor);
  // The cards' "Delete" buttons, all through one handler.
  const onGridClick = useCallback(
    (event) => {
      const row = rowToDelete(event.target);
      if (row !== undefined) onDelete(row.mod_id);
    },
    [onDelete],
  );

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
          <div className="mod-grid" ref={gridRef} onClick={onGridClick} />
        </>
      )}
    </div>
  );
}
