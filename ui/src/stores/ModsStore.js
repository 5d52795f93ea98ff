import { create } from 'zustand';

// Catalogue state of the Discover view; it outlives the view, so a selection survives a
// switch to another view and back.
export const ModsStore = create((set) => ({
  mods: [],
  categories: [],
  localMods: [],
  selectedCategory: null,
  searchQuery: '',
  isLoading: false,
  // Counts the changes of the library made outside My Mods (an uninstall from Discover),
  // so that MainWindow lists it again.
  libraryVersion: 0,
  setMods: (mods) => set({ mods }),
  setCategories: (categories) => set({ categories }),
  setLocalMods: (localMods) => set({ localMods }),
  setSelectedCategory: (selectedCategory) => set({ selectedCategory }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
  setLoading: (isLoading) => set({ isLoading }),
  libraryChanged: () => set((s) => ({ libraryVersion: s.libraryVersion + 1 })),
}));
