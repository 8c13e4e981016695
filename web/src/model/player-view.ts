// The values the page shows from the player, and the caption's texts made from them.

import type { Catalog, Directory, MediaItem } from '../api/types';
import type { Player, PlayerErrorKind } from './player';

/** Read afresh after every redraw bump; components bind to this, never to the player. */
export interface PlayerView {
  item: MediaItem | undefined;
  playing: boolean;
  generation: number;
  error: string;
  errorKind: PlayerErrorKind | null;
  canPrevious: boolean;
  exhausted: boolean;
  ready: boolean;
  index: number;
}

/** The view of a player over no items. */
export const NO_ITEM_VIEW: Readonly<PlayerView> = Object.freeze({
  item: undefined,
  playing: false,
  generation: 0,
  error: '',
  errorKind: null,
  canPrevious: false,
  exhausted: false,
  ready: false,
  index: 0,
});

export function playerView(player: Player): PlayerView {
  return {
    item: player.item,
    playing: player.playing,
    generation: player.generation,
    error: player.error,
    errorKind: player.errorKind,
    canPrevious: player.canPrevious,
    exhausted: player.exhausted,
    ready: player.ready,
    index: player.index,
  };
}

export function statusText(view: PlayerView): string {
  if (view.exhausted) return 'Playback stopped';
  if (view.error) return 'Needs attention';
  if (!view.item) return 'Ready when you are';
  if (!view.playing) return 'Paused';
  return view.ready ? 'Playing' : 'Loading';
}

export function counterText(view: PlayerView, catalog: Catalog | null): string {
  const position = view.item && catalog ? view.index + 1 : 0;
  return position + ' / ' + (catalog ? catalog.items.length : 0);
}

/** The caption's name: the item's, or the chosen folder's while it shows none, or "No folder selected". */
export function captionName(view: PlayerView, catalog: Catalog | null, folder: Directory | null): string {
  if (view.item) return view.item.name;
  return catalog && folder ? folder.name : 'No folder selected';
}

/** The one action the error box offers. */
export function errorAction(view: PlayerView): 'play' | 'retry' | 'skip' {
  if (view.errorKind === 'permission') return 'play';
  return view.exhausted ? 'retry' : 'skip';
}
