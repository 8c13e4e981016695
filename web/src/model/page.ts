// The page controller: the page's state and every operation on it, from folder picking and
// catalog switching to settings, keys, touch, the keep-alive heartbeat and what the page
// remembers. Components bind this to markup and reach the player only through it.

import { mediaUrl, type ApiClient } from '../api/client';
import { ApiRequestError, errorText } from '../api/request';
import type { Catalog, Directory, Listing } from '../api/types';
import { keyCommand, type KeyPress } from './keys';
import { Player } from './player';
import { PointerIdle } from './pointer-idle';
import { DEFAULT_PREFERENCES, isValidInterval, readPreferences, savePreferences } from './preferences';
import { preloadTarget, Preloader, type PreloadImage } from './preloader';
import { RememberedShow, resumeIndex, type Place } from './show-memory';
import type { LocalStore } from './storage';
import { SwipeTracker } from './swipe';
import type { TimerHandle, Timers } from './timers';
import { ScreenWake, type WakeRequest } from './wake-lock';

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
  /** "Fade between pictures", as the user set it. */
  fade: boolean;
  /** The system asks for reduced motion; then nothing fades, whatever the switch says. */
  reducedMotion: boolean;
  /** The pointer rests over a playing show and is hidden. */
  pointerHidden: boolean;
  /** The newest saved place, offered on the empty stage. */
  resumePlace: Place | null;
  /** The picture the current one fades in over, "" when it does not fade. */
  fadeFrom: string;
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
    fade: false,
    reducedMotion: false,
    pointerHidden: false,
    resumePlace: null,
    fadeFrom: '',
  };
}

/** Whether pictures fade in over the previous one now. */
function fading(state: PageState): boolean {
  return state.fade && !state.reducedMotion;
}

/** The document's fullscreen, behind the page's one toggle. */
export interface Fullscreen {
  active(): boolean;
  enter(): Promise<void>;
  exit(): Promise<void>;
}

const NO_FULLSCREEN: Fullscreen = {
  active: () => false,
  enter: () => Promise.reject(new Error('no fullscreen')),
  exit: () => Promise.resolve(),
};

/** Refusals that say the folder itself is gone, unreadable or too big: its saved place goes. */
function folderRefused(failure: unknown): boolean {
  if (!(failure instanceof ApiRequestError)) return false;
  return failure.code === 'directoryUnavailable' || failure.code === 'scanLimit';
}

export interface PageDeps {
  server: ApiClient;
  storage: LocalStore;
  timers: Timers;
  random?: () => number;
  makeImage: (url: string) => PreloadImage;
  wakeLock?: WakeRequest;
  fullscreen?: Fullscreen;
}

export class PageController {
  readonly state: PageState;

  readonly #server: ApiClient;
  readonly #storage: LocalStore;
  readonly #timers: Timers;
  readonly #random: () => number;
  readonly #preloader: Preloader;
  readonly #wake: ScreenWake;
  readonly #fullscreen: Fullscreen;
  readonly #pointer: PointerIdle;
  readonly #swipe = new SwipeTracker();
  #mounted = false;
  #hidden = false;
  #listingRequest = 0;
  #heartbeat: TimerHandle | null = null;
  readonly #remembered: RememberedShow;
  /** The "Include subfolders" choice the current catalog was made with. */
  #catalogRecursive = false;
  /** Catalog and position last saved, so that a place is written once per item shown. */
  #savedMark = '';
  /** The catalog and generation on screen, and the URL of its picture once that has loaded. */
  #shownCatalog = '';
  #shownGeneration = -1;
  #shownPicture = '';

  constructor(state: PageState, deps: PageDeps) {
    this.state = state;
    this.#server = deps.server;
    this.#storage = deps.storage;
    this.#timers = deps.timers;
    this.#random = deps.random ?? Math.random;
    this.#preloader = new Preloader(deps.makeImage);
    this.#remembered = new RememberedShow(deps.storage);
    this.#wake = new ScreenWake(deps.wakeLock ?? null);
    this.#fullscreen = deps.fullscreen ?? NO_FULLSCREEN;
    this.#pointer = new PointerIdle(deps.timers, (hidden) => (state.pointerHidden = hidden));
  }

  mount(): void {
    const s = this.state;
    const preferences = readPreferences(this.#storage);
    s.recursive = preferences.recursive;
    s.shuffle = preferences.shuffle;
    s.muted = preferences.muted;
    s.intervalSeconds = preferences.interval;
    s.intervalText = String(preferences.interval);
    this.#remembered.load();
    s.fade = this.#remembered.fade;
    s.resumePlace = this.#remembered.newest;
    s.player.destroy();
    this.#mounted = true;
    this.#attachPlayer([]);
    this.#heartbeat = this.#timers.setInterval(() => void this.heartbeat(), HEARTBEAT_MS);
  }

  teardown(): void {
    const s = this.state;
    this.#preloader.drop();
    if (this.#heartbeat !== null) this.#timers.clearInterval(this.#heartbeat);
    this.#heartbeat = null;
    s.player.destroy();
    this.#wake.want(false);
    this.#pointer.destroy();
    this.#mounted = false;
    if (s.catalog) this.#deleteCatalog(s.catalog.catalogId);
  }

  // Folder dialog

  /** The header's button reopens where the user left off; the empty stage's starts afresh. */
  openDialog(fromEmptyStage = false): Promise<void> {
    const s = this.state;
    s.dialogOpen = true;
    const folder = fromEmptyStage ? null : s.chosenFolder;
    return folder ? this.browseFolder(folder.id) : this.#browse(() => this.#server.listStart());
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

  browseFolder(directoryId: string): Promise<void> {
    return this.#browse(() => this.#server.listFolder(directoryId));
  }

  submitPath(): Promise<void> {
    const path = this.state.pathText;
    return this.#browse(() => this.#server.listPath(path));
  }

  /** Only the latest listing request may touch the dialog. */
  async #browse(request: () => Promise<Listing>): Promise<void> {
    const s = this.state;
    const number = ++this.#listingRequest;
    s.listingBusy = true;
    s.dialogError = '';
    try {
      const listing = await request();
      if (number !== this.#listingRequest) return;
      s.listing = listing;
      s.pathText = listing.current.path;
    } catch (failure) {
      if (number !== this.#listingRequest) return;
      s.dialogError = errorText(failure);
    } finally {
      if (number === this.#listingRequest) s.listingBusy = false;
    }
  }

  /** Starts at the first item. */
  async chooseFolder(entry: Directory): Promise<void> {
    await this.#open(entry, null);
  }

  /**
   * Creates `entry`'s catalog and switches the show to it, at `place`'s item when resuming.
   * Resolves to the failure the user was shown, or null.
   */
  async #open(entry: Directory, place: Place | null): Promise<unknown> {
    const s = this.state;
    const generation = s.scanGeneration;
    const recursive = s.recursive;
    s.scanning = true;
    s.dialogError = '';
    s.notice = '';

    let reply: Catalog;
    try {
      reply = await this.#server.createCatalog(entry.id, recursive);
    } catch (failure) {
      if (generation !== s.scanGeneration) return null;
      const text = errorText(failure);
      s.dialogError = text;
      s.notice = text;
      s.scanning = false;
      return failure;
    }

    if (generation !== s.scanGeneration) {
      // Abandoned: the server made a catalog nobody will use; free its place at once.
      this.#deleteCatalog(reply.catalogId);
      return null;
    }

    const old = s.catalog;
    s.player.destroy();
    s.catalog = reply;
    s.chosenFolder = entry;
    this.#catalogRecursive = recursive;
    this.#attachPlayer(reply.items, place ? resumeIndex(reply.items, place) : 0);
    s.dialogOpen = false;
    if (old) this.#deleteCatalog(old.catalogId);
    if (reply.warnings.length > 0) s.notice = reply.warnings.join(' ');
    s.scanning = false;
    this.#preloadNext();
    return null;
  }

  refreshFolder(): Promise<void> {
    const folder = this.state.chosenFolder;
    return folder ? this.chooseFolder(folder) : Promise.resolve();
  }

  /**
   * Opens the newest saved place as the dialog would open its folder, listed afresh by its
   * path (identifiers do not outlive the server), and starts at the saved item.
   */
  async resume(): Promise<void> {
    const s = this.state;
    const place = s.resumePlace;
    if (!place || s.scanning) return;
    const generation = s.scanGeneration;
    s.scanning = true;
    s.notice = '';
    let listing: Listing;
    try {
      listing = await this.#server.listPath(place.path);
    } catch (failure) {
      if (generation !== s.scanGeneration) return;
      s.scanning = false;
      s.notice = errorText(failure);
      if (folderRefused(failure)) this.#forget(place);
      return;
    }
    if (generation !== s.scanGeneration) return;
    // The saved show is the one with the saved choice; the switch shows what is in effect.
    if (s.recursive !== place.recursive) this.setRecursive(place.recursive);
    const failure = await this.#open(listing.current, place);
    if (folderRefused(failure)) this.#forget(place);
  }

  #deleteCatalog(catalogId: string): void {
    this.#server.deleteCatalog(catalogId).catch(() => {
      // Nothing to tell the user: an undeleted catalog expires on its own.
    });
  }

  // Keep-alive

  async heartbeat(): Promise<void> {
    const s = this.state;
    if (!s.catalog) return;
    const catalogId = s.catalog.catalogId;
    try {
      await this.#server.heartbeat(catalogId);
    } catch (failure) {
      if (s.catalog?.catalogId !== catalogId) return;
      s.player.pause();
      // A refusal means the server no longer holds the catalog; no reply may be a passing outage.
      if (failure instanceof ApiRequestError) {
        s.notice = SESSION_EXPIRED;
        s.catalog = null;
        s.player.destroy();
        this.#attachPlayer([]);
        this.#preloadNext();
      } else {
        s.notice = errorText(failure);
      }
    }
  }

  // Playback

  togglePlay(): void {
    const player = this.state.player;
    if (player.playing) player.pause();
    else player.play();
  }

  play(): void {
    this.state.player.play();
  }

  next(): void {
    this.state.player.next();
  }

  previous(): void {
    this.state.player.previous();
  }

  retry(): void {
    this.state.player.retry();
  }

  /** A hidden tab pauses; showing it again leaves the choice to the user. */
  visibilityChanged(hidden: boolean): void {
    this.#hidden = hidden;
    if (hidden) this.state.player.pause();
    this.#keepAwake();
  }

  /** Acts on a key press; returns true when the browser's default must be suppressed. */
  handleKey(press: KeyPress, fromControl: boolean): boolean {
    switch (keyCommand(press, this.state.dialogOpen, fromControl)) {
      case 'close':
        this.escapeDialog();
        return false;
      case 'toggle':
        this.togglePlay();
        return true;
      case 'next':
        this.next();
        return false;
      case 'previous':
        this.previous();
        return false;
      case 'fullscreen':
        // Like the transport's button, which needs an item; leaving is always allowed.
        if (this.state.player.item || this.#fullscreen.active()) void this.toggleFullscreen();
        return false;
      default:
        return false;
    }
  }

  async toggleFullscreen(): Promise<void> {
    if (this.#fullscreen.active()) {
      await this.#fullscreen.exit().catch(() => {});
      return;
    }
    try {
      await this.#fullscreen.enter();
    } catch {
      this.state.notice = FULLSCREEN_UNAVAILABLE;
    }
  }

  // Touch and pointer

  touchStart(id: number, x: number, y: number): void {
    this.#swipe.down(id, x, y);
  }

  /** A horizontal swipe steps like the arrow keys. */
  touchEnd(id: number, x: number, y: number): void {
    const command = this.#swipe.up(id, x, y);
    if (command === 'next') this.next();
    else if (command === 'previous') this.previous();
  }

  touchCancel(id: number): void {
    this.#swipe.cancel(id);
  }

  pointerMoved(x: number, y: number): void {
    this.#pointer.moved(x, y);
  }

  /** A click, touch or key anywhere brings the pointer back. */
  userActed(): void {
    this.#pointer.activity();
  }

  dismissNotice(): void {
    this.state.notice = '';
  }

  // Settings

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
    this.#savePreferences();
  }

  setShuffle(shuffle: boolean): void {
    this.state.shuffle = shuffle;
    this.state.player.setShuffle(shuffle);
    this.#savePreferences();
  }

  /** The "Video sound" switch is on when videos are not muted. */
  setSound(on: boolean): void {
    this.state.muted = !on;
    this.#savePreferences();
  }

  setRecursive(recursive: boolean): void {
    this.state.recursive = recursive;
    this.#savePreferences();
  }

  setFade(on: boolean): void {
    this.state.fade = on;
    this.#remembered.setFade(on);
  }

  setReducedMotion(reduced: boolean): void {
    this.state.reducedMotion = reduced;
  }

  #savePreferences(): void {
    const s = this.state;
    savePreferences(this.#storage, {
      recursive: s.recursive,
      shuffle: s.shuffle,
      muted: s.muted,
      interval: s.intervalSeconds,
    });
  }

  // The player and its preload

  /** The URL being preloaded, "" when none. */
  get preloadUrl(): string {
    return this.#preloader.url;
  }

  /** Installs a fresh player over `items` with the current settings and the change notification. */
  #attachPlayer(items: Catalog['items'], start = 0): void {
    const s = this.state;
    const player = new Player(items, s.shuffle, this.#random, this.#timers, start);
    player.setInterval(s.intervalSeconds);
    s.player = player;
    player.changed = () => {
      s.redraw += 1;
      this.#preloadNext();
      this.#keepAwake();
      this.#pointer.setPlaying(player.playing);
      this.#trackFade();
      this.#rememberShown();
    };
    player.changed();
  }

  #preloadNext(): void {
    if (this.#mounted) this.#preloader.load(preloadTarget(this.state.catalog, this.state.player));
  }

  /**
   * A picture fades in over the picture before it, and only over one of the same catalog that
   * was on screen: never from or to a video, an error or the empty stage.
   */
  #trackFade(): void {
    const s = this.state;
    const player = s.player;
    const catalogId = s.catalog?.catalogId ?? '';
    const picture = player.item?.kind === 'image' && catalogId ? mediaUrl(catalogId, player.item.id) : '';
    if (catalogId !== this.#shownCatalog || player.generation !== this.#shownGeneration) {
      const before = catalogId === this.#shownCatalog ? this.#shownPicture : '';
      this.#shownCatalog = catalogId;
      this.#shownGeneration = player.generation;
      this.#shownPicture = '';
      s.fadeFrom = picture && fading(s) ? before : '';
    }
    if (player.error) s.fadeFrom = '';
    if (picture && player.ready && !player.error) this.#shownPicture = picture;
  }

  /** The picture of `generation` has faded in; what lay under it goes. */
  fadeDone(generation: number): void {
    if (generation === this.state.player.generation) this.state.fadeFrom = '';
  }

  /** The screen stays on while the show plays in a visible page. */
  #keepAwake(): void {
    this.#wake.want(this.#mounted && this.state.player.playing && !this.#hidden);
  }

  // What the page remembers

  /** Saves where the show is, once per item shown. */
  #rememberShown(): void {
    const s = this.state;
    const item = s.player.item;
    if (!this.#mounted || !s.catalog || !s.chosenFolder || !item) return;
    const mark = s.catalog.catalogId + ':' + s.player.index;
    if (mark === this.#savedMark) return;
    this.#savedMark = mark;
    this.#remembered.remember({
      path: s.chosenFolder.path,
      name: s.chosenFolder.name,
      recursive: this.#catalogRecursive,
      item: item.name,
      kind: item.kind,
      position: s.player.index,
      count: s.catalog.items.length,
      at: this.#timers.now(),
    });
    s.resumePlace = this.#remembered.newest;
  }

  #forget(place: Place): void {
    this.#remembered.forget(place);
    this.state.resumePlace = this.#remembered.newest;
  }
}
