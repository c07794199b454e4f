// The favourite mailboxes at the top of the mailbox tree: one ordered list of paths for the
// whole interface, kept in the server preference "FavoriteMailboxesList" and saved at each
// change. Loads and saves that fail are logged; a failed save leaves the local list changed.

import { readonly, ref } from 'vue';
import { buildFavoritesXml, parseFavoritesXml } from '../engine';
import { getTELVOClient } from '../session';
import { getErrorMessage } from '../utils/errors';

const favorites = ref<string[]>([]);
const loaded = ref(false);
const saving = ref(false);

async function loadFavorites(): Promise<string[]> {
  try {
    const reply = await getTELVOClient().request('prefsRead', { name: 'FavoriteMailboxesList' });
    favorites.value = reply.data.length > 0 ? parseFavoritesXml(reply.data) : [];
    loaded.value = true;
    return [...favorites.value];
  } catch (failure) {
    console.warn('[Favorites] Failed to load:', getErrorMessage(failure));
    return [];
  }
}

async function save(): Promise<boolean> {
  saving.value = true;
  try {
    await getTELVOClient().request('prefsStore', { body: buildFavoritesXml(favorites.value) });
    return true;
  } catch (failure) {
    console.warn('[Favorites] Failed to save:', getErrorMessage(failure));
    return false;
  } finally {
    saving.value = false;
  }
}

const isFavorite = (path: string) => favorites.value.includes(path);

function addFavorite(path: string): Promise<boolean> {
  if (isFavorite(path)) return Promise.resolve(true);
  favorites.value = [...favorites.value, path];
  return save();
}

function removeFavorite(path: string): Promise<boolean> {
  if (!isFavorite(path)) return Promise.resolve(true);
  favorites.value = favorites.value.filter((p) => p !== path);
  return save();
}

function toggleFavorite(path: string): Promise<boolean> {
  return isFavorite(path) ? removeFavorite(path) : addFavorite(path);
}

function clearFavorites(): Promise<boolean> {
  favorites.value = [];
  return save();
}

// A renamed or removed folder takes its subfolders with it, so their favourites follow too.
const under = (path: string, root: string) => path === root || path.startsWith(root + '/');

async function handleMailboxRenamed(oldPath: string, newPath: string): Promise<void> {
  if (!favorites.value.some((p) => under(p, oldPath))) return;
  favorites.value = favorites.value.map((p) => (under(p, oldPath) ? newPath + p.slice(oldPath.length) : p));
  await save();
}

async function handleMailboxRemoved(path: string): Promise<void> {
  if (!favorites.value.some((p) => under(p, path))) return;
  favorites.value = favorites.value.filter((p) => !under(p, path));
  await save();
}

export function useFavorites() {
  return {
    favorites: readonly(favorites),
    loaded: readonly(loaded),
    saving: readonly(saving),
    loadFavorites,
    addFavorite,
    removeFavorite,
    toggleFavorite,
    isFavorite,
    clearFavorites,
    handleMailboxRenamed,
    handleMailboxRemoved,
  };
}
