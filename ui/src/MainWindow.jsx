import { useLayoutEffect, useRef, useState } from 'react';
import { AuthStore } from './stores/AuthStore.js';
import { ModsStore } from './stores/ModsStore.js';
import { ProgressStore } from './stores/ProgressStore.js';
import { COMMUNITY_INVITE, PARTNER_NAME, PARTNER_SITE } from './links.js';
import { afterNextPaint } from './paint.js';
import { useCategories } from './hooks/useCategories.js';
import { useCategoryFolders } from './hooks/useCategoryFolders.js';
import { useDownloadEvents } from './hooks/useDownloadEvents.js';
import { useLibrary } from './hooks/useLibrary.js';
import { useSiteInfo } from './hooks/useSiteInfo.js';
import BrowseView from './views/BrowseView.jsx';
import LibraryView from './views/LibraryView.jsx';
import DownloadsView from './views/DownloadsView.jsx';
import SettingsView from './views/SettingsView.jsx';

// The one part of the frame that changes with the downloads.
function ActiveCount() {
  const active = ProgressStore((s) => s.downloadProgress.size);
  return <span>{`Downloads: ${active} active`}</span>;
}

const pictureStyle = { width: 24, height: 24, objectFit: 'contain' };

export default function MainWindow() {
  const [view, setView] = useState('browse');
  const [librarySelectedCategory, setLibrarySelectedCategory] = useState(null);
  const { siteInfo, loadSiteInfo } = useSiteInfo();
  const { categories, loadCategories } = useCategories();
  const { localMods, loadLocalMods, deleteMod } = useLibrary();
  const { categoryPaths, loadCategorySettings, typeCategoryPath, leaveCategoryPath, browseCategoryPath } =
    useCategoryFolders();

  const isAuthenticated = AuthStore((s) => s.isAuthenticated);
  const searchQuery = ModsStore((s) => s.searchQuery);
  const setSearchQuery = ModsStore((s) => s.setSearchQuery);

  console.log('Site info:', siteInfo);
  console.log('App render - isAuthenticated:', isAuthenticated);

  // The loaders keep their identity for the page's life, so each step below runs when its
  // trigger says; the steps are declared in the page's fixed order of calls at start.
  // They are layout effects, like every step that sends a call at start (the views' and
  // the subscriptions'): those calls then leave before the first paint, whose main-thread
  // time the catalogue's round trips overlap, in the same order as passive effects would run.
  useLayoutEffect(() => {
    loadCategories();
    loadLocalMods();
    loadCategorySettings();
  }, [loadCategories, loadLocalMods, loadCategorySettings]);

  // A finished download is in the library now: the history shows it at once.
  useDownloadEvents(loadLocalMods);

  // Each visit of My Mods lists the library again; nothing else may trigger it. A large
  // library's reply is parsed in long tasks, so the listing leaves once the view's first
  // screenful has been painted, and the view's other cards wait for it (`visitListing`)
  // rather than share frames with it.
  const visitListing = useRef(null);
  useLayoutEffect(() => {
    if (view !== 'library') return;
    const listing = new Promise((resolve) => afterNextPaint(() => loadLocalMods().finally(resolve))).then(() => {
      if (visitListing.current === listing) visitListing.current = null;
    });
    visitListing.current = listing;
  }, [view, loadLocalMods]);

  // The site's information is read once per page load.
  useLayoutEffect(() => {
    loadSiteInfo();
  }, [loadSiteInfo]);

  function search(text) {
    setSearchQuery(text);
    // Results show in Discover, so a search typed elsewhere goes there.
    if (text.trim() !== '') setView('browse');
  }

  const mark = (base, key) => (view === key ? `${base} active` : base);

  let content;
  if (view === 'browse') content = <BrowseView />;
  else if (view === 'library')
    content = (
      <LibraryView
        categories={categories}
        localMods={localMods}
        waitFor={visitListing}
        selectedCategory={librarySelectedCategory}
        onSelectCategory={setLibrarySelectedCategory}
        onRefresh={loadLocalMods}
        onDelete={deleteMod}
      />
    );
  else if (view === 'downloads') content = <DownloadsView localMods={localMods} />;
  else
    content = (
      <SettingsView
        categories={categories}
        categoryPaths={categoryPaths}
        onType={typeCategoryPath}
        onLeave={leaveCategoryPath}
        onBrowse={browseCategoryPath}
      />
    );

  return (
    <div className="app">
      <aside className="left-sidebar">
        <div className={mark('sidebar-icon', 'browse')} onClick={() => setView('browse')}>
          <i className="fas fa-cube"></i>
        </div>
        <div className={mark('sidebar-icon', 'downloads')} onClick={() => setView('downloads')}>
          <i className="fas fa-download"></i>
        </div>
        <a className="sidebar-icon" href={COMMUNITY_INVITE} target="_blank" rel="noopener noreferrer">
          <img src="/icon.ico" alt="Corvane Discord" style={pictureStyle} />
        </a>
        <a className="sidebar-icon" href={PARTNER_SITE} target="_blank" rel="noopener noreferrer">
          <img src="/logo.png" alt={PARTNER_NAME} style={pictureStyle} />
        </a>
        <div
          className={mark('sidebar-icon', 'settings')}
          style={{ marginTop: 'auto' }}
          onClick={() => setView('settings')}
        >
          <i className="fas fa-cog"></i>
        </div>
      </aside>

      <header className="header">
        <div className="logo">
          <i className="fas fa-cube"></i>
          Corvane
        </div>
        <div className="header-search">
          <input
            type="text"
            placeholder="Search for mods, modpacks..."
            value={searchQuery}
            onChange={(e) => search(e.target.value)}
          />
        </div>
        <nav className="nav">
          <button className={mark('nav-item', 'library')} onClick={() => setView('library')}>
            My Mods
          </button>
          <button className={mark('nav-item', 'browse')} onClick={() => setView('browse')}>
            Discover
          </button>
        </nav>
      </header>

      {content}

      <footer className="status-bar">
        <span>Status: Connected</span>
        <ActiveCount />
        <span>User: Authenticated</span>
      </footer>
    </div>
  );
}
