// What the page says to a screen reader through its live region: the item the user moved to,
// and the show's status when it changes.

import type { MediaItem } from '../api/types';
import type { PlayerView } from './player-view';

/** The show's status as told aloud; "Loading" is no status of its own, it is part of playing. */
export type ShowStatus = 'none' | 'paused' | 'playing' | 'failed' | 'stopped';

export function showStatus(view: PlayerView): ShowStatus {
  if (view.exhausted) return 'stopped';
  if (view.error) return 'failed';
  if (!view.item) return 'none';
  return view.playing ? 'playing' : 'paused';
}

/** The words for a status, as the caption says them; "" for none. */
export function statusWords(status: ShowStatus): string {
  switch (status) {
    case 'paused':
      return 'Paused';
    case 'playing':
      return 'Playing';
    case 'failed':
      return 'Needs attention';
    case 'stopped':
      return 'Playback stopped';
    default:
      return '';
  }
}

/** E.g. "Picture 3 of 120, Alfama stairs.jpg". */
export function itemWords(item: MediaItem, index: number, count: number): string {
  return (item.kind === 'video' ? 'Video ' : 'Picture ') + (index + 1) + ' of ' + count + ', ' + item.name;
}

/** The status first when it changed, then the item moved to: "Playing. Picture 3 of 120, …". */
export function announcement(parts: { status?: ShowStatus; item?: string }): string {
  const words = [parts.status ? statusWords(parts.status) : '', parts.item ?? ''].filter((w) => w !== '');
  return words.join('. ');
}
