// What the info panel says about an item: the server's details read with suspicion, and the
// texts made from them and from what the browser measured, in the user's locale.

import type { MediaKind } from '../api/types';

export type TakenSource = 'exif' | 'movie' | 'file';

/** The server's details of one item. */
export interface ItemDetails {
  /** ISO text: a wall-clock time as the camera wrote it, maybe with its offset, or UTC with "Z". */
  taken: string;
  source: TakenSource;
  size: number;
}

/** What the browser knows once it has the picture or the video's metadata. */
export interface MediaSize {
  width: number;
  height: number;
  /** A video's length in seconds; absent for a picture. */
  duration?: number;
}

export type DetailsState = { state: 'reading' } | { state: 'ready'; details: ItemDetails } | { state: 'failed' };

/** What the panel shows of the item on show. */
export interface ShownInfo {
  name: string;
  /** The folder within the chosen one, or the chosen folder's own name for its own items. */
  folder: string;
  kind: MediaKind;
  index: number;
  count: number;
  details: DetailsState | null;
  size: MediaSize | null;
}

/** Where the panel's texts are formatted: the user's locale and time zone unless told. */
export interface Formatting {
  locale?: string;
  timeZone?: string;
}

/** "YYYY-MM-DDTHH:MM:SS", then an offset, "Z" or nothing. */
const TAKEN = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2})?$/;

/** A reply in exactly the expected shape, or null. */
export function readDetails(value: unknown): ItemDetails | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const source = v.source;
  if (
    typeof v.taken !== 'string' ||
    !TAKEN.test(v.taken) ||
    (source !== 'exif' && source !== 'movie' && source !== 'file')
  )
    return null;
  if (typeof v.size !== 'number' || !Number.isSafeInteger(v.size) || v.size < 0) return null;
  return { taken: v.taken, source, size: v.size };
}

/** An item's name is its path within the chosen folder, "/" between components. */
export function fileName(itemName: string): string {
  return itemName.slice(itemName.lastIndexOf('/') + 1);
}

/** The folder within the chosen one; "" for the chosen folder itself. */
export function folderWithin(itemName: string): string {
  const slash = itemName.lastIndexOf('/');
  return slash < 0 ? '' : itemName.slice(0, slash);
}

export function positionText(index: number, count: number, formatting: Formatting = {}): string {
  const number = new Intl.NumberFormat(formatting.locale);
  return `${number.format(index + 1)} of ${number.format(count)}`;
}

/**
 * The date taken in the user's locale. A camera's time is shown as the camera's clock read,
 * wherever it was; a time in UTC (a movie's, a file's) is shown in the user's time zone.
 * Null for text the server would not send.
 */
export function takenText(details: Pick<ItemDetails, 'taken' | 'source'>, formatting: Formatting = {}): string | null {
  const match = TAKEN.exec(details.taken);
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const instant = new Date(0);
  // setUTCFullYear, unlike Date.UTC, keeps the years 0 to 99 as they are.
  instant.setUTCFullYear(year, month - 1, day);
  instant.setUTCHours(hour, minute, second);
  if (Number.isNaN(instant.getTime())) return null;
  // An offset after a camera's time says where the clock was; the clock's reading is shown.
  const utc = match[7] === 'Z';
  const text = new Intl.DateTimeFormat(formatting.locale, {
    dateStyle: 'medium',
    timeStyle: 'short',
    timeZone: utc ? formatting.timeZone : 'UTC',
  }).format(instant);
  return details.source === 'file' ? `${text} (file date)` : text;
}

const UNITS = ['kB', 'MB', 'GB', 'TB', 'PB'];

/** "2.4 MB (2,408,117 bytes)": a rounded size in units of 1000 bytes, and the exact count. */
export function bytesText(size: number, formatting: Formatting = {}): string {
  const exact = new Intl.NumberFormat(formatting.locale).format(size);
  if (size < 1000) return `${exact} ${size === 1 ? 'byte' : 'bytes'}`;
  let value = size;
  let unit = -1;
  let rounded = '';
  // Rounding may reach 1000 of a unit ("999.96 kB"): that is one of the next.
  while (unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
    const digits = value < 100 ? 1 : 0;
    const fixed = Number(value.toFixed(digits));
    if (fixed < 1000 || unit === UNITS.length - 1) {
      rounded = new Intl.NumberFormat(formatting.locale, { maximumFractionDigits: digits }).format(fixed);
      break;
    }
  }
  return `${rounded} ${UNITS[unit]} (${exact} bytes)`;
}

export function pixelsText(size: MediaSize): string | null {
  if (!(size.width > 0 && size.height > 0)) return null;
  return `${size.width} × ${size.height}`;
}

/** A video's length as players show it: "0:07", "12:30", "1:02:03"; null when unknown. */
export function durationText(seconds: number | undefined): string | null {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return null;
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = String(whole % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secs}` : `${minutes}:${secs}`;
}

export interface InfoRow {
  label: string;
  value: string;
}

export const READING = 'Reading…';
export const UNKNOWN = '—';
export const DETAILS_FAILED = 'Could not read this file’s details.';

/** The panel's lines, in order; a video's length only for a video. */
export function infoRows(shown: ShownInfo, formatting: Formatting = {}): InfoRow[] {
  const details = shown.details;
  const fromServer = (text: (d: ItemDetails) => string | null): string =>
    details?.state === 'ready' ? (text(details.details) ?? UNKNOWN) : details?.state === 'reading' ? READING : UNKNOWN;
  const rows: InfoRow[] = [
    { label: 'Name', value: shown.name },
    { label: 'Folder', value: shown.folder },
    { label: 'Position', value: positionText(shown.index, shown.count, formatting) },
    { label: 'Taken', value: fromServer((d) => takenText(d, formatting)) },
    { label: 'Dimensions', value: (shown.size && pixelsText(shown.size)) ?? UNKNOWN },
    { label: 'File size', value: fromServer((d) => bytesText(d.size, formatting)) },
  ];
  if (shown.kind === 'video') rows.push({ label: 'Length', value: durationText(shown.size?.duration) ?? UNKNOWN });
  return rows;
}
