// The orders a show can follow besides the server's: names with their numbers read as numbers,
// and the date each item was taken. Each is total and stable: ties keep the server's order.

import type { MediaItem } from '../api/types';

export type ShowOrder = 'name' | 'natural' | 'date';

export const SHOW_ORDERS: readonly { value: ShowOrder; label: string }[] = [
  { value: 'name', label: 'Name' },
  { value: 'natural', label: 'Name, numbers in order' },
  { value: 'date', label: 'Date taken' },
];

export function isShowOrder(value: unknown): value is ShowOrder {
  return value === 'name' || value === 'natural' || value === 'date';
}

/** Where an item's date came from: its own record (EXIF, a movie header) or its file. */
export type DateSource = 'exif' | 'movie' | 'file';

/** One item's date as the server reads it; both null when its file could not be read. */
export interface ItemDate {
  taken: string | null;
  source: DateSource | null;
}

export const NO_DATE: Readonly<ItemDate> = Object.freeze({ taken: null, source: null });

/** An entry of a dates reply in exactly the shape written, or no date. */
export function readItemDate(value: unknown): ItemDate {
  if (typeof value !== 'object' || value === null) return NO_DATE;
  const { taken, source } = value as Record<string, unknown>;
  if (typeof taken !== 'string' || (source !== 'exif' && source !== 'movie' && source !== 'file')) return NO_DATE;
  return { taken, source };
}

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2})?$/;

/** Minutes to add to a UTC time for the local clock at that moment, as the browser knows it. */
export type ZoneOffset = (utcMs: number) => number;

export const browserZone: ZoneOffset = (utcMs) => -new Date(utcMs).getTimezoneOffset();

/**
 * A date as the clock on the wall read it, in milliseconds, for comparing. A camera records
 * its own clock, with or without the zone it was in; a movie records UTC, which is read on
 * this computer's clock, so that a trip's videos fall among its photos. Null when unreadable.
 */
export function wallClock(text: string, zone: ZoneOffset = browserZone): number | null {
  const match = DATE_TIME.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const date = new Date(0);
  // setUTCFullYear, since Date.UTC reads the years 0 to 99 as 1900 to 1999.
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  const ms = date.getTime();
  if (Number.isNaN(ms)) return null;
  return match[7] === 'Z' ? ms + zone(ms) * 60_000 : ms;
}

/** Names with their numbers as numbers, case and accents set aside: IMG_2 before IMG_10. */
export function naturalOrder(items: readonly MediaItem[]): readonly MediaItem[] {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  const positions = items.map((_, i) => i);
  positions.sort((a, b) => collator.compare(items[a].name, items[b].name) || a - b);
  return positions.map((i) => items[i]);
}

/**
 * Oldest first by the date taken; then the items that record none, by their file's date;
 * last those whose file could not be read. `dates` holds one entry per item, in step.
 */
export function dateOrder(
  items: readonly MediaItem[],
  dates: readonly ItemDate[],
  zone: ZoneOffset = browserZone,
): readonly MediaItem[] {
  const rank = new Array<number>(items.length);
  const key = new Array<number>(items.length);
  for (let i = 0; i < items.length; i++) {
    const date = dates[i] ?? NO_DATE;
    // A file's date is a moment, not a camera's clock: it is compared as it is.
    const ms = date.taken === null ? null : wallClock(date.taken, date.source === 'file' ? () => 0 : zone);
    rank[i] = ms === null ? 2 : date.source === 'file' ? 1 : 0;
    key[i] = ms ?? 0;
  }
  const positions = items.map((_, i) => i);
  positions.sort((a, b) => rank[a] - rank[b] || key[a] - key[b] || a - b);
  return positions.map((i) => items[i]);
}

/** The items in `order`, given their dates when the order needs them (null while unknown). */
export function orderItems(
  items: readonly MediaItem[],
  order: ShowOrder,
  dates: readonly ItemDate[] | null,
): readonly MediaItem[] {
  if (order === 'natural') return naturalOrder(items);
  if (order === 'date' && dates) return dateOrder(items, dates);
  return items;
}
