import { memo, useCallback, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { catalogueUrl } from '../bridge/host.js';
import { useModApi } from '../api/useModApi.js';
import { useCardProgress } from '../hooks/useCardProgress.js';
import { useCatalogue } from '../hooks/useCatalogue.js';
import { useInstalledIds } from '../hooks/useInstalledIds.js';
import { AuthStore } from '../stores/AuthStore.js';
import { ModsStore } from '../stores/ModsStore.js';
import { count, isRecord, percent, rating, text, textOr } from '../format.js';
import { BODY_TEXT, DANGER, DIM_TEXT, WHITE } from '../palette.js';
import CategoryRow from './CategoryRow.jsx';
import Ring from './Ring.jsx';

const coverStyle = {
  position: 'absolute',
  top: 0,
  left: 0,
  right: 0,
  bottom: 0,
  background: 'rgba(0, 0, 0, 0.6)',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  color: WHITE,
};

const ringGap = { marginBottom: 8 };

// Memoized, and hearing only its own mod's percentage from the view's progress store: a
// progress event re-renders the one card it is for.
const ModCard = memo(function ModCard({ mod, downloading, installed, progressStore, onInstall, onUninstall }) {
  const progress = useStore(progressStore, (s) => s.cardProgress.get(mod.id));
  const image = typeof mod.main_image_url === 'string' && mod.main_image_url !== '' ? mod.main_image_url : null;
  const name = text(mod.name) ?? text(mod.title) ?? '';
  return (
    <div className="mod-card">
      <div className="mod-card-image">
        {image && (
          <img
            src={catalogueUrl() + image}
            alt={name}
            style={{ width: '100%', height: '100%', objectFit: 'cover' }}
            onLoad={() => console.log('Image loaded:', image)}
            onError={(e) => {
              e.currentTarget.style.display = 'none';
              console.error('Image failed to load:', image);
            }}
          />
        )}
        <i className="fas fa-cube" style={{ display: image ? 'none' : 'flex' }}></i>
        {downloading ? (
          <div style={coverStyle}>
            <Ring size={60} style={ringGap} />
            <div style={{ fontSize: 14, fontWeight: 'bold' }}>Downloading...</div>
            <div style={{ fontSize: 12, opacity: 0.8 }}>{`${percent(progress ?? 0)}%`}</div>
          </div>
        ) : (
          <div className="mod-card-overlay">
            {installed ? (
              <button className="overlay-btn" style={{ background: DANGER }} onClick={() => onUninstall(mod.id)}>
                <i className="fas fa-trash"></i>
                {' Uninstall'}
              </button>
            ) : (
              <button className="overlay-btn" onClick={() => onInstall(mod.id)}>
                <i className="fas fa-download"></i>
                {' Install'}
              </button>
            )}
            <button className="overlay-btn secondary">
              <i className="fas fa-info"></i>
              {' Info'}
            </button>
          </div>
        )}
      </div>
      <div className="mod-card-content">
        <h3 className="mod-title">{name}</h3>
        <p className="mod-description">{text(mod.description) ?? ''}</p>
        <div className="mod-stats">
          <span className="mod-stat">
            <i className="fas fa-star"></i>
            {rating(mod.rating)}
          </span>
          <span className="mod-stat">
            <i className="fas fa-download"></i>
            {count(mod.downloads)}
          </span>
        </div>
        <div style={{ fontSize: 12, color: DIM_TEXT, marginTop: 8 }}>
          {`By ${textOr(mod.author, 'Unknown')} • v${textOr(mod.version, '1.0')}`}
        </div>
      </div>
    </div>
  );
});

export default function BrowseView() {
  const mods = ModsStore((s) => s.mods);
  const categories = ModsStore((s) => s.categories);
  const selectedCategory = ModsStore((s) => s.selectedCategory);
  const searchQuery = ModsStore((s) => s.searchQuery);
  const isLoading = ModsStore((s) => s.isLoading);
  const setSelectedCategory = ModsStore((s) => s.setSelectedCategory);
  const api = useModApi();

  const [downloadingIds, setDownloadingIds] = useState(() => new Set());
  const { loadCategories, loadMods } = useCatalogue();
  const { installedIds, setInstalledIds, loadInstalled } = useInstalledIds();

  // The loaders keep their identity, so each step below runs when its trigger says; they are
  // declared in the view's fixed order of calls: the three loads of a mount, the progress
  // subscription, then the list for the selection.
  useLayoutEffect(() => {
    loadCategories();
    loadMods();
    loadInstalled();
  }, [loadCategories, loadMods, loadInstalled]);

  const { progressStore, setCardProgress } = useCardProgress();

  // A mount and then exactly each change of category or search load the list again;
  // loadMods reads both from the store.
  useLayoutEffect(() => {
    loadMods();
  }, [loadMods, selectedCategory, searchQuery]);

  async function installMod(id) {
    if (!AuthStore.getState().apiKey) return;
    setDownloadingIds((prev) => new Set(prev).add(id));
    setCardProgress((prev) => new Map(prev).set(id, 0));
    const mod = ModsStore.getState().mods.find((m) => isRecord(m) && m.id === id);
    console.log('Mod object being passed:', mod);
    try {
      await api.downloadMod(id, mod);
      setInstalledIds((prev) => new Set(prev).add(id));
    } catch (e) {
      console.error('Download failed:', e);
    } finally {
      setDownloadingIds((prev) => {
        const next = new Set(prev);
        next.delete(id);
        return next;
      });
      setCardProgress((prev) => {
        const next = new Map(prev);
        next.delete(id);
        return next;
      });
    }
  }

  // Removes the mod's file and its library entry, as My Mods' Delete does; only then
  // does the card offer Install again.
  async function uninstallMod(id) {
    try {
      await api.deleteMod(id);
    } catch (e) {
      console.error('Failed to uninstall mod:', e);
      return;
    }
    setInstalledIds((prev) => {
      const next = new Set(prev);
      next.delete(id);
      return next;
    });
    ModsStore.getState().libraryChanged();
  }

  // Stable for the cards' memo; they call the current functions.
  const actions = useRef();
  actions.current = { installMod, uninstallMod };
  const onInstall = useCallback((id) => actions.current.installMod(id), []);
  const onUninstall = useCallback((id) => actions.current.uninstallMod(id), []);

  const cards = mods.filter(isRecord);
  return (
    <div className="main-content">
      <h1 className="section-title">Discover Mods</h1>
      <CategoryRow
        categories={categories}
        selected={selectedCategory}
        allCount={mods.length}
        badgeFor={(name, category) => count(category.mod_count)}
        onSelect={setSelectedCategory}
      />
      {isLoading ? (
        <div style={{ textAlign: 'center', padding: 60, color: BODY_TEXT }}>
          <div style={{ marginBottom: 16 }}>
            <i className="fas fa-spinner fa-spin" style={{ fontSize: 24 }}></i>
          </div>
          <div>Loading mods...</div>
        </div>
      ) : (
        <div className="mod-grid">
          {cards.map((mod, index) => (
            <ModCard
              key={text(mod.id) ?? `#${index}`}
              mod={mod}
              downloading={downloadingIds.has(mod.id)}
              installed={installedIds.has(mod.id)}
              progressStore={progressStore}
              onInstall={onInstall}
              onUninstall={onUninstall}
            />
          ))}
        </div>
      )}
    </div>
  );
}
