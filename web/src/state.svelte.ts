// The page state as Svelte signals. Fields are raw: replies are replaced whole, never edited,
// and the player is a plain object whose changes arrive through `redraw`.

import type { Catalog, Directory, Listing } from './api/types';
import type { PageState } from './model/page';
import type { Player } from './model/player';
import type { Place } from './model/show-memory';

export class ReactivePageState implements PageState {
  catalog = $state.raw<Catalog | null>(null);
  chosenFolder = $state.raw<Directory | null>(null);
  listing = $state.raw<Listing | null>(null);
  dialogOpen = $state.raw(false);
  pathText = $state.raw('');
  dialogError = $state.raw('');
  notice = $state.raw('');
  listingBusy = $state.raw(false);
  scanning = $state.raw(false);
  scanGeneration = $state.raw(0);
  recursive = $state.raw(false);
  shuffle = $state.raw(false);
  muted = $state.raw(true);
  intervalSeconds = $state.raw(5);
  player = $state.raw<Player>(null as unknown as Player);
  redraw = $state.raw(0);
  intervalText = $state.raw('');
  intervalError = $state.raw('');
  fade = $state.raw(false);
  reducedMotion = $state.raw(false);
  pointerHidden = $state.raw(false);
  resumePlace = $state.raw<Place | null>(null);
  fadeFrom = $state.raw('');

  constructor(initial: PageState) {
    Object.assign(this, initial);
  }
}
