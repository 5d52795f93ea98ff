import { useEffect, useRef, useState } from 'react';
import { listen } from './bridge/index.js';
import { useModApi } from './api/useModApi.js';
import { AuthStore } from './stores/AuthStore.js';
import { ModsStore } from './stores/ModsStore.js';
import { ProgressStore } from './stores/ProgressStore.js';
import { COMMUNITY_INVITE, PARTNER_NAME, PARTNER_SITE } from './links.js';
import { proposedFolder } from './folders.js';
import { isRecord } from './format.js';
import BrowseView from './views/BrowseView.jsx';
import LibraryView from './views/LibraryView.jsx';
import DownloadsView from './views/DownloadsView.jsx';
import SettingsView from './views/SettingsView.jsx';

// The direct invocations take the bridge through a module import each time, so they leave
// after the synchronous part of the step that asks for them.
async function invokeDirect(cmd, args) {
  const { invoke } = await import('./bridge/index.js');
  return invoke(cmd, args);
}

// The one part of the frame that changes with the downloads.
function ActiveCount() {
  const active = ProgressStore((s) => s.downloadProgress.size);
  return <span>{`Downloads: ${active} active`}</span>;
}

const pictureStyle = { width: 24, height: 24, objectFit: 'contain' };

export default function MainWindow() {
  const [view, setView] = useState('browse');
  const [siteInfo, setSiteInfo] = useState(null);
  const [categories, setCategories] = useState([]);
  const [localMods, setLocalMods] = useState([]);
  const [librarySelectedCategory, setLibrarySelectedCategory] = useState(null);
  const [categoryPaths, setCategoryPaths] = useState(() => new Map());
  // The folder each category has in the backend, as opposed to the text being typed.
  const savedPaths = useRef(new Map());
  const pathsNow = useRef(categoryPaths);
  pathsNow.current = categoryPaths;

  const isAuthenticated = AuthStore((s) => s.isAuthenticated);
  const searchQuery = ModsStore((s) => s.searchQuery);
  const setSearchQuery = ModsStore((s) => s.setSearchQuery);
  const api = useModApi();

  console.log('Site info:', siteInfo);
  console.log('App render - isAuthenticated:', isAuthenticated);

  async function loadSiteInfo() {
    try {
      const info = await api.getSiteInfo();
      setSiteInfo(info);
      document.title = 'Corvane';
    } catch (e) {
      console.error('Failed to load site info:', e);
    }
  }

  async function loadCategories() {
    try {
      const reply = await api.getCategories();
      const list = reply.categories;
      setCategories(Array.isArray(list) ? list : []);
    } catch (e) {
      console.error('Failed to load categories:', e);
    }
  }

  async function loadLocalMods() {
    try {
      const reply = await api.getLocalMods();
      console.log('Local mods loaded:', reply);
      console.log('First mod details:', reply?.[0]);
      if (reply !== null && !Array.isArray(reply)) throw new TypeError('get_local_mods did not answer a list');
      setLocalMods(reply ?? []);
    } catch (e) {
      console.error('Failed to load local mods:', e);
    }
  }

  async function loadCategorySettings() {
    try {
      const rows = await invokeDirect('get_category_settings');
      if (!Array.isArray(rows)) throw new TypeError('get_category_settings did not answer a list');
      const paths = new Map();
      for (const row of rows) {
        if (isRecord(row) && typeof row.category_name === 'string' && typeof row.download_path === 'string') {
          paths.set(row.category_name, row.download_path);
        }
      }
      savedPaths.current = new Map(paths);
      setCategoryPaths(paths);
    } catch (e) {
      console.error('Failed to load category settings:', e);
    }
  }

  // Mount: the loaders, then the two download subscriptions, which last as long as the page.
  useEffect(() => {
    loadCategories();
    loadLocalMods();
    loadCategorySettings();
    let gone = false;
    const ends = [];
    // A change of the library made elsewhere (an uninstall from Discover) lists it again.
    const unsubscribe = ModsStore.subscribe((s, prev) => {
      if (s.libraryVersion !== prev.libraryVersion) loadLocalMods();
    });
    ends.push(async () => unsubscribe());
    const keep = (unlisten) => (gone ? unlisten().catch(() => {}) : ends.push(unlisten));
    (async () => {
      try {
        keep(
          await listen('download-progress', (event) => {
            const p = event?.payload;
            if (!isRecord(p) || typeof p.modId !== 'number') return;
            ProgressStore.getState().setProgress(p.modId, p.progress);
          }),
        );
        if (gone) return;
        keep(
          await listen('download-complete', (event) => {
            const p = event?.payload;
            if (!isRecord(p)) return;
            ProgressStore.getState().removeProgress(p.modId);
            // The finished download is in the library now: the history shows it at once.
            loadLocalMods();
          }),
        );
      } catch {
        // Without the event script or a subscription the page goes on without it.
      }
    })();
    // The window never unmounts; this only matters under development double mounting.
    return () => {
      gone = true;
      ends.forEach((unlisten) => unlisten().catch(() => {}));
    };
    // Mount only, in the page's fixed order of calls; the loaders read state when they run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (view === 'library') loadLocalMods();
    // Each visit of My Mods lists the library again; nothing else may trigger it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view]);

  useEffect(() => {
    loadSiteInfo();
    // Mount only: the site's information is read once per page load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function deleteMod(modId) {
    console.log('Attempting to delete mod:', modId);
    try {
      await invokeDirect('delete_mod', { modId: parseInt(modId, 10) });
      console.log('Mod deleted successfully');
      setLocalMods((prev) => prev.filter((row) => row?.mod_id !== modId));
    } catch (e) {
      console.error('Failed to delete mod:', e);
    }
  }

  async function saveCategoryPath(name, path) {
    try {
      await invokeDirect('save_category_setting', { categoryName: name, downloadPath: path });
      savedPaths.current.set(name, path);
      setCategoryPaths((prev) => new Map(prev).set(name, path));
    } catch (e) {
      console.error('Failed to save category path:', e);
    }
  }

  function typeCategoryPath(name, path) {
    setCategoryPaths((prev) => new Map(prev).set(name, path));
  }

  function leaveCategoryPath(name, path) {
    if (path !== '' && path !== savedPaths.current.get(name)) saveCategoryPath(name, path);
  }

  async function browseCategoryPath(name) {
    let folder;
    try {
      folder = await invokeDirect('select_folder');
    } catch (e) {
      console.error('Failed to select folder:', e);
      const current = pathsNow.current.get(name);
      const answer = window.prompt(`Enter download path for ${name}:`, current ? current : proposedFolder(name));
      if (typeof answer === 'string' && answer.trim() !== '') await saveCategoryPath(name, answer.trim());
      return;
    }
    if (typeof folder === 'string' && folder !== '') await saveCategoryPath(name, folder);
  }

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
