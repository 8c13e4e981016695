// The four settings that survive a reload, kept in the browser's local storage.

import { readStored, writeStored, type LocalStore } from './storage';

export const PREFERENCES_KEY = 'orvessa-preferences';

export interface Preferences {
  recursive: boolean;
  shuffle: boolean;
  muted: boolean;
  interval: number;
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
export function readPreferences(store: LocalStore): Preferences {
  const result = { ...DEFAULT_PREFERENCES };
  const stored = readStored(store, PREFERENCES_KEY);
  if (typeof stored !== 'object' || stored === null) return result;
  const values = stored as Record<string, unknown>;
  result.recursive = values.recursive === true;
  result.shuffle = values.shuffle === true;
  result.muted = values.muted !== false;
  if (isValidInterval(values.interval)) result.interval = values.interval;
  return result;
}

export function savePreferences(store: LocalStore, preferences: Preferences): void {
  // Members spelled out so that the stored order never depends on how the caller built the object.
  writeStored(store, PREFERENCES_KEY, {
    recursive: preferences.recursive,
    shuffle: preferences.shuffle,
    muted: preferences.muted,
    interval: preferences.interval,
  });
}
