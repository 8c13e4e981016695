// What the page keeps in local storage besides the four preferences: whether pictures fade,
// and where the show stopped in each of the last folders played. One key of its own, read
// with the same suspicion as the preferences.

import type { MediaItem, MediaKind } from '../api/types';
import { isShowOrder, type ShowOrder } from './order';
import { readStored, writeStored, type LocalStore } from './storage';

export const SHOW_KEY = 'orvessa-show';
export const MAX_PLACES = 20;

/** Where a folder's show stopped. A folder is its path text and the "Include subfolders" choice. */
export interface Place {
  path: string;
  /** The folder's name as the server gave it, for the resume button. */
  name: string;
  recursive: boolean;
  /** The item last shown: its path relative to the folder (the catalog's item name)… */
  item: string;
  kind: MediaKind;
  /** …its position in the catalog, and how many items the catalog had. */
  position: number;
  count: number;
  /** When it was shown, in milliseconds since 1970. */
  at: number;
}

export interface ShowMemory {
  fade: boolean;
  /** "Play when a folder is chosen". */
  autoplay: boolean;
  /** The order the show follows when not shuffled. */
  order: ShowOrder;
  /** Newest first, one per folder, at most MAX_PLACES. */
  places: Place[];
}

export function samePlace(a: Place, b: Place): boolean {
  return a.path === b.path && a.recursive === b.recursive;
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** A stored place in exactly the shape written, or null. */
function readPlace(value: unknown): Place | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const valid =
    typeof v.path === 'string' &&
    v.path !== '' &&
    typeof v.name === 'string' &&
    typeof v.recursive === 'boolean' &&
    typeof v.item === 'string' &&
    (v.kind === 'image' || v.kind === 'video') &&
    isCount(v.position) &&
    isCount(v.count) &&
    v.position < v.count &&
    typeof v.at === 'number' &&
    Number.isFinite(v.at);
  if (!valid) return null;
  return {
    path: v.path as string,
    name: v.name as string,
    recursive: v.recursive as boolean,
    item: v.item as string,
    kind: v.kind as MediaKind,
    position: v.position as number,
    count: v.count as number,
    at: v.at as number,
  };
}

/** Absent, corrupt or foreign data leaves the defaults: no fade, the server's order, no autoplay, no places. */
export function readShowMemory(store: LocalStore): ShowMemory {
  const stored = readStored(store, SHOW_KEY);
  const values = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  let places: Place[] = [];
  if (Array.isArray(values.places)) {
    for (const entry of values.places) {
      const place = readPlace(entry);
      if (place && !places.some((p) => samePlace(p, place))) places.push(place);
    }
    places = places.slice(0, MAX_PLACES);
  }
  return {
    fade: values.fade === true,
    order: isShowOrder(values.order) ? values.order : 'name',
    autoplay: values.autoplay === true,
    places,
  };
}

export function writeShowMemory(store: LocalStore, memory: ShowMemory): void {
  writeStored(store, SHOW_KEY, {
    fade: memory.fade,
    order: memory.order,
    places: memory.places.map((p) => ({
      path: p.path,
      name: p.name,
      recursive: p.recursive,
      item: p.item,
      kind: p.kind,
      position: p.position,
      count: p.count,
      at: p.at,
    })),
    autoplay: memory.autoplay,
  });
}

/** `place` first, replacing the folder's older entry; the oldest fall off past MAX_PLACES. */
export function rememberPlace(places: readonly Place[], place: Place): Place[] {
  return [place, ...places.filter((p) => !samePlace(p, place))].slice(0, MAX_PLACES);
}

export function forgetPlace(places: readonly Place[], place: Place): Place[] {
  return places.filter((p) => !samePlace(p, place));
}

/**
 * The stored show memory, kept in step with local storage: read on first use (when the page
 * starts), every change written at once. The settings and the show session share one.
 */
export class RememberedShow {
  readonly #store: LocalStore;
  #memory: ShowMemory | null = null;

  constructor(store: LocalStore) {
    this.#store = store;
  }

  get #current(): ShowMemory {
    return (this.#memory ??= readShowMemory(this.#store));
  }

  get fade(): boolean {
    return this.#current.fade;
  }

  get order(): ShowOrder {
    return this.#current.order;
  }

  setOrder(order: ShowOrder): void {
    this.#current.order = order;
    this.#write();
  }

  get autoplay(): boolean {
    return this.#current.autoplay;
  }

  /** The place to offer: the folder played last. */
  get newest(): Place | null {
    return this.#current.places[0] ?? null;
  }

  setFade(on: boolean): void {
    this.#current.fade = on;
    this.#write();
  }

  setAutoplay(on: boolean): void {
    this.#current.autoplay = on;
    this.#write();
  }

  remember(place: Place): void {
    this.#current.places = rememberPlace(this.#current.places, place);
    this.#write();
  }

  forget(place: Place): void {
    this.#current.places = forgetPlace(this.#current.places, place);
    this.#write();
  }

  #write(): void {
    writeShowMemory(this.#store, this.#current);
  }
}

/** Where to start in a fresh catalog of the folder: the saved item, else its position, else the first. */
export function resumeIndex(items: readonly MediaItem[], place: Place): number {
  const byName = items.findIndex((item) => item.name === place.item);
  if (byName >= 0) return byName;
  return place.position < items.length ? place.position : 0;
}

/** The line under the resume button, e.g. "Picture 37 of 120". */
export function placeCaption(place: Place): string {
  return (place.kind === 'video' ? 'Video ' : 'Picture ') + (place.position + 1) + ' of ' + place.count;
}
