import { create } from 'zustand';

// MainWindow's `downloadProgress`: mod id to the last percentage of its download. It lives
// in a store of its own so that a progress event re-renders only what shows that mod's
// progress (a row of the active downloads, the count in the status bar), not the window
// and the view around it. Each change replaces the map with a changed copy.
export const ProgressStore = create((set) => ({
  downloadProgress: new Map(),
  setProgress: (modId, progress) =>
    set((s) => ({ downloadProgress: new Map(s.downloadProgress).set(modId, progress) })),
  removeProgress: (modId) =>
    set((s) => {
      if (!s.downloadProgress.has(modId)) return s;
      const next = new Map(s.downloadProgress);
      next.delete(modId);
      return { downloadProgress: next };
    }),
}));

// The mod ids with an entry, ascending. Stays the same array while the ids do, so that a
// new percentage for a listed mod does not re-render the list.
let lastIds = [];
export function activeIds(s) {
  const ids = [...s.downloadProgress.keys()].sort((a, b) => a - b);
  if (ids.length === lastIds.length && ids.every((id, i) => id === lastIds[i])) return lastIds;
  lastIds = ids;
  return ids;
}
