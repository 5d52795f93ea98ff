import { catalogueUrl } from '../bridge/host.js';
import { isRecord, text } from '../format.js';
import { ACCENT, BODY_TEXT, MID_GREY, WHITE, TITLE_TEXT } from '../palette.js';
// The product's one written version (the backend reads it from the same file).
import { version } from '../../package.json';

export default function SettingsView({ categories, categoryPaths, onType, onLeave, onBrowse }) {
  return (
    <div className="main-content">
      <h1 className="section-title">Settings</h1>
      <section style={{ marginBottom: 32 }}>
        <h3 style={{ color: TITLE_TEXT, marginBottom: 16 }}>Download Directories</h3>
        <p style={{ color: BODY_TEXT, fontSize: 14, marginBottom: 16 }}>
          Set custom download locations for each game category
        </p>
        {categories.filter(isRecord).map((category, index) => {
          const name = text(category.name) ?? '';
          return (
            <div
              key={text(category.id) ?? `#${index}`}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 12,
                marginBottom: 12,
                padding: 12,
                background: '#202020',
                borderRadius: 8,
                border: '1px solid #333',
              }}
            >
              <i className={text(category.icon) ?? ''} style={{ color: text(category.color), width: 20 }}></i>
              <span style={{ color: TITLE_TEXT, minWidth: 200 }}>{name}</span>
              <input
                type="text"
                placeholder="Default download folder"
                value={categoryPaths.get(name) ?? ''}
                onChange={(e) => onType(name, e.target.value)}
                onBlur={(e) => onLeave(name, e.target.value)}
                style={{
                  flex: 1,
                  padding: '8px 12px',
                  background: '#1a1a1a',
                  border: `1px solid ${MID_GREY}`,
                  borderRadius: 4,
                  color: TITLE_TEXT,
                  fontSize: 14,
                }}
              />
              <button
                onClick={() => onBrowse(name)}
                style={{
                  padding: '8px 16px',
                  background: ACCENT,
                  color: WHITE,
                  border: 'none',
                  borderRadius: 4,
                  cursor: 'pointer',
                  fontSize: 14,
                }}
              >
                Browse
              </button>
            </div>
          );
        })}
      </section>
      <section style={{ color: BODY_TEXT }}>
        <h4>Application Information</h4>
        <p>{`App Version: ${version}`}</p>
        <p>Client Author: fennlowe</p>
        <h4 style={{ marginTop: 16 }}>Site Information</h4>
        <p>Name: Corvane</p>
        <p>{`URL: ${catalogueUrl()}`}</p>
        <p>Version: 3.0.0</p>
      </section>
    </div>
  );
}
