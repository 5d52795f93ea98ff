import { isRecord, text, textOr } from '../format.js';
import { ACCENT, BODY_TEXT, DANGER, DIM_TEXT, WHITE } from '../palette.js';
import CategoryRow from './CategoryRow.jsx';

export default function LibraryView({ categories, localMods, selectedCategory, onSelectCategory, onRefresh, onDelete }) {
  const rows = localMods.filter(isRecord);
  const shown = selectedCategory === null ? rows : rows.filter((row) => row.category === selectedCategory);
  return (
    <div className="main-content">
      <h1 className="section-title">My Mods</h1>
      <CategoryRow
        categories={categories}
        selected={selectedCategory}
        allCount={localMods.length}
        badgeFor={(name) => rows.filter((row) => row.category === name).length}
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
          <div className="mod-grid">
            {shown.map((row, index) => (
              <div className="mod-card" key={text(row.mod_id) ?? `#${index}`}>
                <div className="mod-card-image">
                  <i className="fas fa-cube"></i>
                </div>
                <div className="mod-card-content">
                  <h3 className="mod-title">{textOr(row.name, 'Unknown Mod')}</h3>
                  <p className="mod-description">{textOr(row.description, 'No description available')}</p>
                  <div style={{ fontSize: 12, color: DIM_TEXT, marginTop: 8, marginBottom: 12 }}>
                    {`By ${textOr(row.author, 'Unknown')} • v${textOr(row.version, '1.0')}`}
                  </div>
                  <div style={{ fontSize: 12, color: DIM_TEXT, marginBottom: 12 }}>
                    {`Status: ${row.enabled === 'true' ? 'Enabled' : 'Disabled'}`}
                  </div>
                  <button className="download-btn" style={{ background: DANGER }} onClick={() => onDelete(row.mod_id)}>
                    <i className="fas fa-trash"></i>
                    {' Delete'}
                  </button>
                </div>
              </div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
