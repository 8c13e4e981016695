// The page's state and the operations on it: folder picking, catalog switching, settings,
// keys, preloading and the keep-alive heartbeat. Components only bind this to markup.

import { ApiRequestError, errorText, mediaUrl, type ApiCall } from '../api/client';
import {
  DEFAULT_PREFERENCES,
  isValidInterval,
  readPreferences,
  savePreferences,
  type PreferenceStore,
} from '../api/preferences';
import type { Catalog, Directory, Listing, MediaItem } from '../api/types';
import { Player } from './player';
import type { TimerHandle, Timers } from './timers';

export const HEARTBEAT_MS = 60_000;
export const SESSION_EXPIRED = 'This folder session has expired. Choose the folder again.';
export const INTERVAL_ERROR = 'Enter a time from 1 to 3600 seconds.';
export const FULLSCREEN_UNAVAILABLE = 'Fullscreen is not available in this browser.';

export interface PageState {
  catalog: Catalog | null;
  chosenFolder: Directory | null;
  listing: Listing | null;
  dialogOpen: boolean;
  pathText: string;
  dialogError: string;
  notice: string;
  listingBusy: boolean;
  scanning: boolean;
  scanGeneration: number;
  recursive: boolean;
  shuffle: boolean;
  muted: boolean;
  intervalSeconds: number;
  player: Player;
  /** Bumped by the player's `changed`; every value read off the player is recomputed then. */
  redraw: number;
  intervalText: string;
  intervalError: string;
}

export function initialPageState(player: Player): PageState {
  return {
    catalog: null,
    chosenFolder: null,
    listing: null,
    dialogOpen: false,
    pathText: '',
    dialogError: '',
    notice: '',
    listingBusy: false,
    scanning: false,
    scanGeneration: 0,
    recursive: DEFAULT_PREFERENCES.recursive,
    shuffle: DEFAULT_PREFERENCES.shuffle,
    muted: DEFAULT_PREFERENCES.muted,
    intervalSeconds: DEFAULT_PREFERENCES.interval,
    player,
    redraw: 0,
    intervalText: String(DEFAULT_PREFERENCES.interval),
    intervalError: '',
  };
}

/** A detached image that warms the browser up for the next picture. */
export interface PreloadImage {
  removeAttribute(name: 'src'): void;
}

export interface PageDeps {
  api: ApiCall;
  storage: PreferenceStore;
  timers: Timers;
  random?: () => number;
  makeImage: (url: string) => PreloadImage;
}

export type KeyCommand = 'close' | 'toggle' | 'next' | 'previous' | null;

export interface KeyPress {
  code: string;
  key?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/**
 * What a key press on the window means. `fromControl` is true when it comes from inside
 * an input, button, select, text area, video or editable element, which keep their keys.
 */
export function keyCommand(press: KeyPress, dialogOpen: boolean, fromControl: boolean): KeyCommand {
  if (dialogOpen) return press.code === 'Escape' || press.key === 'Escape' ? 'close' : null;
  if (press.altKey || press.ctrlKey || press.metaKey || fromControl) return null;
  switch (press.code) {
    case 'Space':
      return 'toggle';
    case 'ArrowRight':
      return 'next';
    case 'ArrowLeft':
      return 'previous';
    default:
      return null;
  }
}

/** The values the page shows from the player, read afresh after every redraw bump. */
export interface PlayerView {
  item: MediaItem | undefined;
  playing: boolean;
  generation: number;
  error: string;
  canPrevious: boolean;
  exhausted: boolean;
  ready: boolean;
  index: number;
}

export function playerView(player: Player): PlayerView {
  return {
    item: player.item,
    playing: player.playing,
    generation: player.generation,
    error: player.error,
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

export function directoryQuery(id: string): string {
  return '?directoryId=' + encodeURIComponent(id);
}

export function pathQuery(path: string): string {
  return '?path=' + encodeURIComponent(path);
}

export class PageController {
  readonly state: PageState;
  mounted = false;

  readonly #api: ApiCall;
  readonly #storage: PreferenceStore;
  readonly #timers: Timers;
  readonly #random: () => number;
  readonly #makeImage: (url: string) => PreloadImage;
  #listingRequest = 0;
  #preloadImage: PreloadImage | null = null;
  #preloadUrl = '';
  #heartbeat: TimerHandle | null = null;

  constructor(state: PageState, deps: PageDeps) {
    this.state = state;
    this.#api = deps.api;
    this.#storage = deps.storage;
    this.#timers = deps.timers;
    this.#random = deps.random ?? Math.random;
    this.#makeImage = deps.makeImage;
  }

  /** Makes a player over `items` with the current settings. */
  newPlayer(items: Catalog['items']): Player {
    const player = new Player(items, this.state.shuffle, this.#random, this.#timers);
    player.setInterval(this.state.intervalSeconds);
    return player;
  }

  /** Installs `player` as the page's player with the change notification attached. */
  attachPlayer(player: Player): void {
    const s = this.state;
    s.player = player;
    player.changed = () => {
      s.redraw += 1;
      this.preloadNext();
    };
    player.changed();
  }

  mount(): void {
    const s = this.state;
    const preferences = readPreferences(this.#storage);
    s.recursive = preferences.recursive;
    s.shuffle = preferences.shuffle;
    s.muted = preferences.muted;
    s.intervalSeconds = preferences.interval;
    s.intervalText = String(preferences.interval);
    s.player.destroy();
    this.mounted = true;
    this.attachPlayer(this.newPlayer([]));
    this.#heartbeat = this.#timers.setInterval(() => void this.heartbeat(), HEARTBEAT_MS);
  }

  teardown(): void {
    const s = this.state;
    this.#dropPreload();
    if (this.#heartbeat !== null) this.#timers.clearInterval(this.#heartbeat);
    this.#heartbeat = null;
    s.player.destroy();
    this.mounted = false;
    if (s.catalog) this.deleteCatalog(s.catalog.catalogId);
  }

  // Folder dialog

  /** The header's button reopens where the user left off; the empty stage's starts afresh. */
  openDialog(fromEmptyStage = false): Promise<void> {
    const s = this.state;
    s.dialogOpen = true;
    const folder = fromEmptyStage ? null : s.chosenFolder;
    return this.browse(folder ? directoryQuery(folder.id) : '');
  }

  /** The "×" button: also abandons a pending catalog creation. */
  closeDialog(): void {
    const s = this.state;
    s.dialogOpen = false;
    s.scanGeneration += 1;
    s.scanning = false;
  }

  /** Escape only hides the dialog; a pending creation still takes effect. */
  escapeDialog(): void {
    this.state.dialogOpen = false;
  }

  async browse(query: string): Promise<void> {
    const s = this.state;
    const request = ++this.#listingRequest;
    s.listingBusy = true;
    s.dialogError = '';
    try {
      const listing = await this.#api<Listing>('directories' + query);
      if (request !== this.#listingRequest) return;
      s.listing = listing;
      s.pathText = listing.current.path;
    } catch (failure) {
      if (request !== this.#listingRequest) return;
      s.dialogError = errorText(failure);
    } finally {
      if (request === this.#listingRequest) s.listingBusy = false;
    }
  }

  submitPath(): Promise<void> {
    return this.browse(pathQuery(this.state.pathText));
  }

  async chooseFolder(entry: Directory): Promise<void> {
    const s = this.state;
    const generation = s.scanGeneration;
    s.scanning = true;
    s.dialogError = '';
    s.notice = '';

    let reply: Catalog;
    try {
      reply = await this.#api<Catalog>('catalogs', {
        method: 'POST',
        body: JSON.stringify({ directoryId: entry.id, recursive: s.recursive }),
      });
    } catch (failure) {
      if (generation === s.scanGeneration) {
        const text = errorText(failure);
        s.dialogError = text;
        s.notice = text;
        s.scanning = false;
      }
      return;
    }

    if (generation !== s.scanGeneration) {
      // Abandoned: the server made a catalog nobody will use; free its place at once.
      this.deleteCatalog(reply.catalogId);
      return;
    }

    const old = s.catalog;
    s.player.destroy();
    s.catalog = reply;
    s.chosenFolder = entry;
    this.attachPlayer(this.newPlayer(reply.items));
    s.dialogOpen = false;
    if (old) this.deleteCatalog(old.catalogId);
    if (reply.warnings.length > 0) s.notice = reply.warnings.join(' ');
    s.scanning = false;
    this.preloadNext();
  }

  refreshFolder(): Promise<void> {
    const folder = this.state.chosenFolder;
    return folder ? this.chooseFolder(folder) : Promise.resolve();
  }

  deleteCatalog(catalogId: string): void {
    this.#api('catalogs/' + encodeURIComponent(catalogId), { method: 'DELETE' }).catch(() => {
      // Nothing to tell the user: an undeleted catalog expires on its own.
    });
  }

  // Keep-alive

  async heartbeat(): Promise<void> {
    const s = this.state;
    if (!s.catalog) return;
    const catalogId = s.catalog.catalogId;
    try {
      await this.#api('catalogs/' + encodeURIComponent(catalogId) + '/heartbeat', { method: 'POST' });
    } catch (failure) {
      if (s.catalog?.catalogId !== catalogId) return;
      s.player.pause();
      if (failure instanceof ApiRequestError) {
        s.notice = SESSION_EXPIRED;
        s.catalog = null;
        s.player.destroy();
        this.attachPlayer(this.newPlayer([]));
        this.preloadNext();
      } else {
        s.notice = errorText(failure);
      }
    }
  }

  // Playback and settings

  togglePlay(): void {
    const player = this.state.player;
    if (player.playing) player.pause();
    else player.play();
  }

  setIntervalText(text: string): void {
    const s = this.state;
    s.intervalText = text;
    const seconds = text.trim() === '' ? Number.NaN : Number(text);
    if (!isValidInterval(seconds)) {
      s.intervalError = INTERVAL_ERROR;
      return;
    }
    s.intervalError = '';
    s.intervalSeconds = seconds;
    s.player.setInterval(seconds);
    this.savePreferences();
  }

  setShuffle(shuffle: boolean): void {
    this.state.shuffle = shuffle;
    this.state.player.setShuffle(shuffle);
    this.savePreferences();
  }

  /** The "Video sound" switch is on when videos are not muted. */
  setSound(on: boolean): void {
    this.state.muted = !on;
    this.savePreferences();
  }

  setRecursive(recursive: boolean): void {
    this.state.recursive = recursive;
    this.savePreferences();
  }

  savePreferences(): void {
    const s = this.state;
    savePreferences(this.#storage, {
      recursive: s.recursive,
      shuffle: s.shuffle,
      muted: s.muted,
      interval: s.intervalSeconds,
    });
  }

  /** Acts on a key press; returns true when the browser's default must be suppressed. */
  handleKey(press: KeyPress, fromControl: boolean): boolean {
    const player = this.state.player;
    switch (keyCommand(press, this.state.dialogOpen, fromControl)) {
      case 'close':
        this.escapeDialog();
        return false;
      case 'toggle':
        this.togglePlay();
        return true;
      case 'next':
        player.next();
        return false;
      case 'previous':
        player.previous();
        return false;
      default:
        return false;
    }
  }

  /** A hidden tab pauses; showing it again leaves the choice to the user. */
  visibilityChanged(hidden: boolean): void {
    if (hidden) this.state.player.pause();
  }

  // Preloading

  /** The URL of the picture `next` will show, or "" when that is a video or still undrawn. */
  preloadTarget(): string {
    const s = this.state;
    if (!s.catalog) return '';
    const next = s.player.peekNext();
    return next?.kind === 'image' ? mediaUrl(s.catalog.catalogId, next.id) : '';
  }

  get preloadUrl(): string {
    return this.#preloadUrl;
  }

  preloadNext(): void {
    if (!this.mounted) return;
    const target = this.preloadTarget();
    if (target === this.#preloadUrl) return;
    this.#dropPreload();
    this.#preloadUrl = target;
    if (target) this.#preloadImage = this.#makeImage(target);
  }

  #dropPreload(): void {
    this.#preloadImage?.removeAttribute('src');
    this.#preloadImage = null;
    this.#preloadUrl = '';
  }
}
