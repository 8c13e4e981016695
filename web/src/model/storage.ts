// The browser's local storage as the models use it: one JSON value per key, read with
// suspicion and written without fuss.

/** The part of `Storage` the page uses; either call may throw when storage is disabled. */
export interface LocalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The parsed value under `key`, or undefined when it is absent, not JSON or unreadable. */
export function readStored(store: LocalStore, key: string): unknown {
  try {
    const text = store.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

export function writeStored(store: LocalStore, key: string, value: unknown): void {
  try {
    store.setItem(key, JSON.stringify(value));
  } catch {
    // Storage disabled or full: what was to be kept still applies for this visit.
  }
}
