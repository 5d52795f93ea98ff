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
  setMods: (mods) => set({ mods }),
  setCategories: (categories) => set({ categories }),
  setLocalMods: (localMods) => set({ localMods }),
  setSelectedCategory: (selectedCategory) => set({ selectedCategory }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
  setLoading: (isLoading) => set({ isLoading }),
}));
