import { memo } from 'react';
import { barWidth, isRecord, localDate, percent, text, textOr } from '../format.js';
import { ACCENT, BODY_TEXT, FAINT_TEXT, MID_GREY, PANEL, TITLE_TEXT } from '../palette.js';
import { ProgressStore, activeIds } from '../stores/ProgressStore.js';
import Ring from './Ring.jsx';

const headingStyle = { color: BODY_TEXT, marginBottom: 16 };
const emptyStyle = { textAlign: 'center', padding: 20, color: FAINT_TEXT };

// One row of the active downloads; it alone hears the percentages of its mod.
const ActiveRow = memo(function ActiveRow({ modId }) {
  const progress = ProgressStore((s) => s.downloadProgress.get(modId));
  return (
    <div
      style={{
        background: PANEL,
        padding: 16,
        borderRadius: 8,
        display: 'flex',
        alignItems: 'center',
        gap: 16,
      }}
    >
      <div style={{ flex: 1 }}>
        <div style={{ color: TITLE_TEXT, fontWeight: 'bold' }}>{`Mod ${modId}`}</div>
        <div style={{ color: BODY_TEXT, fontSize: 14 }}>{`Downloading... ${percent(progress)}%`}</div>
        <div
          style={{
            width: '100%',
            height: 6,
            background: MID_GREY,
            borderRadius: 3,
            marginTop: 8,
            overflow: 'hidden',
          }}
        >
          <div
            data-testid="progress-fill"
            style={{
              width: `${barWidth(progress)}%`,
              height: '100%',
              background: ACCENT,
              transition: 'width 0.3s ease',
            }}
          ></div>
        </div>
      </div>
      <Ring size={40} />
    </div>
  );
});

const HistoryRow = memo(function HistoryRow({ row }) {
  return (
    <div
      style={{
        background: PANEL,
        padding: '12px 16px',
        borderRadius: 6,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
      }}
    >
      <div>
        <div style={{ color: TITLE_TEXT, fontWeight: 'bold' }}>{textOr(row.name, `Mod ${text(row.mod_id) ?? ''}`)}</div>
        <div style={{ color: FAINT_TEXT, fontSize: 12 }}>{`Downloaded: ${localDate(row.downloaded_at)}`}</div>
      </div>
      {row.enabled === 'true' ? (
        <div style={{ fontSize: 12, fontWeight: 'bold', color: '#4caf50' }}>INSTALLED</div>
      ) : (
        <div style={{ fontSize: 12, fontWeight: 'bold', color: '#f44336' }}>DISABLED</div>
      )}
    </div>
  );
});

export default function DownloadsView({ localMods }) {
  const active = ProgressStore(activeIds);
  const history = localMods.filter(isRecord);
  return (
    <div className="main-content">
      <h1 className="section-title">Download Progress</h1>
      <section style={{ marginBottom: 32 }}>
        <h3 style={headingStyle}>Active Downloads</h3>
        {active.length > 0 ? (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            {active.map((modId) => (
              <ActiveRow key={modId} modId={modId} />
            ))}
          </div>
        ) : (
          <div style={emptyStyle}>No active downloads</div>
        )}
      </section>
      <section>
        <h3 style={headingStyle}>Download History</h3>
        {history.length > 0 ? (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            {history.map((row, index) => (
              <HistoryRow key={text(row.mod_id) ?? `#${index}`} row={row} />
            ))}
          </div>
        ) : (
          <div style={emptyStyle}>No download history</div>
        )}
      </section>
    </div>
  );
}
