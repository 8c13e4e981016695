// The four settings that survive a reload, kept in the browser's local storage.

export const PREFERENCES_KEY = 'orvessa-preferences';

export interface Preferences {
  recursive: boolean;
  shuffle: boolean;
  muted: boolean;
  interval: number;
}

/** The part of `Storage` the page uses; either call may throw when storage is disabled. */
export interface PreferenceStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const DEFAULT_PREFERENCES: Readonly<Preferences> = Object.freeze({
  recursive: false,
  shuffle: false,
  muted: true,
  interval: 5,
});

export function isValidInterval(seconds: unknown): seconds is number {
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds >= 1 && seconds <= 3600;
}

/**
 * Reads the stored preferences. Each member is trusted only in its exact expected form,
 * so an entry written by hand or by an older page can never switch something on by accident.
 */
export function readPreferences(store: PreferenceStore): Preferences {
  const result = { ...DEFAULT_PREFERENCES };
  let stored: unknown;
  try {
    const text = store.getItem(PREFERENCES_KEY);
    if (text === null) return result;
    stored = JSON.parse(text);
  } catch {
    return result;
  }
  if (typeof stored !== 'object' || stored === null) return result;
  const values = stored as Record<string, unknown>;
  result.recursive = values.recursive === true;
  result.shuffle = values.shuffle === true;
  result.muted = values.muted !== false;
  if (isValidInterval(values.interval)) result.interval = values.interval;
  return result;
}

export function savePreferences(store: PreferenceStore, preferences: Preferences): void {
  const value = JSON.stringify({
    recursive: preferences.recursive,
    shuffle: preferences.shuffle,
    muted: preferences.muted,
    interval: preferences.interval,
  });
  try {
    store.setItem(PREFERENCES_KEY, value);
  } catch {
    // Storage disabled or full: the settings still apply for this visit.
  }
}
