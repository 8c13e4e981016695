// The show session: the current catalog and its folder, the making of catalogs (scanning, and
// the generation that abandons one), the player's life, preloading, the heartbeat that keeps
// the catalog alive, the remembered place with its resume, and the order the show follows (with
// the catalog's dates when it follows them). Components read the player only through `view`,
// and a media view reports to it through `reports()`.

import { mediaUrl, type ApiClient } from '../api/client';
import { ApiRequestError, errorText } from '../api/request';
import type { Catalog, Directory, Listing, MediaItem } from '../api/types';
import { dateOrder, orderItems } from '../model/order';
import { Player, type PictureTime, type PlayerErrorKind } from '../model/player';
import { NO_ITEM_VIEW, playerView, type PlayerView } from '../model/player-view';
import { preloadTarget, Preloader, type PreloadImage } from '../model/preloader';
import { resumeIndex, type Place, type RememberedShow } from '../model/show-memory';
import type { TimerHandle, Timers } from '../model/timers';
import { CatalogDates } from './catalog-dates.svelte';
import type { Notice } from './notice.svelte';
import type { ShownItem } from './screen.svelte';
import type { Settings } from './settings.svelte';

export const HEARTBEAT_MS = 60_000;
export const SESSION_EXPIRED = 'This folder session has expired. Choose the folder again.';

/** Told how the making of a catalog goes and of every change of the show; each part optional. */
export interface SessionFollower {
  /** A folder's catalog is being made. */
  creating?(): void;
  /** The show switched to a new catalog. */
  switched?(): void;
  /** Making the catalog failed; `text` is what the user was told. */
  refused?(text: string): void;
  showChanged?(show: ShownItem): void;
  /** The user changed the show (a command, or a folder opened), after the change. */
  acted?(): void;
}

/** What a media view may do: report on the item it was made for to the player of that moment. */
export interface ViewReports {
  readonly generation: number;
  readonly item: MediaItem | undefined;
  /** The view's item is still the one shown. */
  current(): boolean;
  /** The player has an error for the item shown now. */
  failed(): boolean;
  loaded(): void;
  progress(): void;
  ended(): void;
  fail(kind: PlayerErrorKind): void;
  blocked(): void;
  /** The video's own controls: they act only while the view is current. */
  play(): void;
  pause(): void;
}

/** Refusals that say the folder itself is gone, unreadable or too big: its saved place goes. */
function folderRefused(failure: unknown): boolean {
  if (!(failure instanceof ApiRequestError)) return false;
  return failure.code === 'directoryUnavailable' || failure.code === 'scanLimit';
}

export interface SessionDeps {
  server: ApiClient;
  timers: Timers;
  settings: Settings;
  remembered: RememberedShow;
  notice: Notice;
  makeImage: (url: string) => PreloadImage;
  random?: () => number;
}

export class ShowSession {
  /** The catalog's items are read, never changed, so the reply is held as it came. */
  #catalog = $state.raw<Catalog | null>(null);
  #chosenFolder = $state.raw<Directory | null>(null);
  #scanning = $state(false);
  /** What the page shows of the player, taken afresh after every change of it. */
  #view = $state.raw<PlayerView>(NO_ITEM_VIEW);
  /** The newest saved place, offered on the empty stage. */
  #resumePlace = $state.raw<Place | null>(null);
  /** The shown picture's time left, taken with the view. */
  #pictureTime = $state.raw<PictureTime | null>(null);
  /** How many subfolders the chosen folder had when it was listed; null when not known. */
  #subfolders = $state<number | null>(null);

  readonly #server: ApiClient;
  readonly #timers: Timers;
  readonly #settings: Settings;
  readonly #remembered: RememberedShow;
  readonly #notice: Notice;
  readonly #random: () => number;
  readonly #preloader: Preloader;
  readonly #followers: SessionFollower[] = [];
  readonly #dates: CatalogDates;
  #player: Player;
  /** Raised to abandon a pending catalog creation. */
  #scanGeneration = 0;
  #mounted = false;
  #heartbeat: TimerHandle | null = null;
  /** The "Include subfolders" choice the current catalog was made with. */
  #catalogRecursive = false;
  /** Catalog and position last saved, so that a place is written once per item shown. */
  #savedMark = '';

  constructor(deps: SessionDeps) {
    this.#server = deps.server;
    this.#timers = deps.timers;
    this.#settings = deps.settings;
    this.#remembered = deps.remembered;
    this.#notice = deps.notice;
    this.#random = deps.random ?? Math.random;
    this.#preloader = new Preloader(deps.makeImage);
    this.#dates = new CatalogDates(deps.server);
    // Over no items, nothing changes it; the player of the stored settings comes at mount.
    this.#player = new Player([], false, this.#random, this.#timers);
    deps.settings.follow({
      intervalChanged: (seconds) => this.#player.setInterval(seconds),
      shuffleChanged: (shuffle) => this.#player.setShuffle(shuffle),
      orderChanged: () => this.#orderChanged(),
    });
  }

  get catalog(): Catalog | null {
    return this.#catalog;
  }

  get chosenFolder(): Directory | null {
    return this.#chosenFolder;
  }

  /** A catalog creation is under way. */
  get scanning(): boolean {
    return this.#scanning;
  }

  get view(): PlayerView {
    return this.#view;
  }

  get pictureTime(): PictureTime | null {
    return this.#pictureTime;
  }

  /** The catalog's dates, and the progress of reading them. */
  get dates(): CatalogDates {
    return this.#dates;
  }

  get resumePlace(): Place | null {
    return this.#resumePlace;
  }

  /**
   * Subfolders the current catalog left out: the chosen folder's count when its catalog was
   * made without "Include subfolders", otherwise 0.
   */
  get subfoldersLeftOut(): number {
    return this.#catalog && !this.#catalogRecursive ? (this.#subfolders ?? 0) : 0;
  }

  /** The URL being preloaded, "" when none. */
  get preloadUrl(): string {
    return this.#preloader.url;
  }

  follow(follower: SessionFollower): void {
    this.#followers.push(follower);
  }

  /** Starts the heartbeat and a player with the settings as stored. */
  mount(): void {
    this.#resumePlace = this.#remembered.newest;
    this.#player.destroy();
    this.#mounted = true;
    this.#install([]);
    this.#heartbeat = this.#timers.setInterval(() => void this.heartbeat(), HEARTBEAT_MS);
  }

  teardown(): void {
    this.#preloader.drop();
    if (this.#heartbeat !== null) this.#timers.clearInterval(this.#heartbeat);
    this.#heartbeat = null;
    this.#player.destroy();
    this.#dates.forget();
    this.#mounted = false;
    if (this.#catalog) this.#deleteCatalog(this.#catalog.catalogId);
  }

  /**
   * The page goes away for good (unloaded, or hidden without a place in the back/forward
   * cache): its catalog is deleted by a request that outlives the page, so that reloads do
   * not fill the server's places for slideshows.
   */
  leave(): void {
    this.#dates.forget();
    if (this.#catalog) this.#deleteCatalog(this.#catalog.catalogId, true);
  }

  /** Back from the back/forward cache, the catalog may have gone meanwhile: ask at once. */
  returned(): Promise<void> {
    return this.heartbeat();
  }

  // Catalogs

  /**
   * Makes `entry`'s catalog and switches the show to it, at the first item; it plays at once
   * when the user asked for that. `listing` is the folder's own listing, when at hand.
   */
  async chooseFolder(entry: Directory, listing?: Listing): Promise<void> {
    await this.#open(entry, null, this.#settings.autoplay, listing);
  }

  refreshFolder(): Promise<void> {
    const folder = this.#chosenFolder;
    return folder ? this.#open(folder, null, false).then(() => {}) : Promise.resolve();
  }

  /** The empty folder's offer: its subfolders too, as if chosen again with the switch on. */
  async includeSubfolders(): Promise<void> {
    const folder = this.#chosenFolder;
    if (!folder || this.#scanning) return;
    this.#settings.setRecursive(true);
    await this.#open(folder, null, this.#settings.autoplay);
  }

  /** The pending creation, if any, is abandoned: its catalog is deleted when it arrives. */
  abandonCreation(): void {
    this.#scanGeneration += 1;
    this.#scanning = false;
  }

  /**
   * Opens the newest saved place as the dialog would open its folder, listed afresh by its
   * path (identifiers do not outlive the server), and starts at the saved item.
   */
  async resume(): Promise<void> {
    const place = this.#resumePlace;
    if (!place || this.#scanning) return;
    const generation = this.#scanGeneration;
    this.#scanning = true;
    this.#notice.clear();
    let listing: Listing;
    try {
      listing = await this.#server.listPath(place.path);
    } catch (failure) {
      if (generation !== this.#scanGeneration) return;
      this.#scanning = false;
      this.#notice.show(errorText(failure));
      if (folderRefused(failure)) this.#forget(place);
      return;
    }
    if (generation !== this.#scanGeneration) return;
    // The saved show is the one with the saved choice; the switch shows what is in effect.
    if (this.#settings.recursive !== place.recursive) this.#settings.setRecursive(place.recursive);
    // Resuming is the user's press to go on: it plays at once.
    const failure = await this.#open(listing.current, place, true, listing);
    if (folderRefused(failure)) this.#forget(place);
  }

  /**
   * Creates `entry`'s catalog and switches the show to it, at `place`'s item when resuming,
   * playing when `play`. `listing`, the folder's own, tells its subfolders; without it a
   * rescan of the same folder keeps the count it had. Resolves to the failure the user was
   * shown, or null.
   */
  async #open(entry: Directory, place: Place | null, play: boolean, listing?: Listing): Promise<unknown> {
    const generation = this.#scanGeneration;
    const recursive = this.#settings.recursive;
    this.#scanning = true;
    this.#tell((f) => f.creating?.());
    this.#notice.clear();

    let reply: Catalog;
    try {
      reply = await this.#server.createCatalog(entry.id, recursive);
    } catch (failure) {
      if (generation !== this.#scanGeneration) return null;
      const text = errorText(failure);
      this.#tell((f) => f.refused?.(text));
      this.#notice.show(text);
      this.#scanning = false;
      return failure;
    }

    if (generation !== this.#scanGeneration) {
      // Abandoned: the server made a catalog nobody will use; free its place at once.
      this.#deleteCatalog(reply.catalogId);
      return null;
    }

    const old = this.#catalog;
    const sameFolder = this.#chosenFolder?.path === entry.path;
    this.#player.destroy();
    // The old catalog's dates are of no more use: a reading of them stops here.
    this.#dates.forget();
    this.#catalog = reply;
    this.#chosenFolder = entry;
    this.#catalogRecursive = recursive;
    if (listing && listing.current.id === entry.id) this.#subfolders = listing.directories.length;
    else if (!sameFolder) this.#subfolders = null;
    // By date, the show starts in the server's order and takes the dates' order once read.
    const items = orderItems(reply.items, this.#settings.order, null);
    this.#install(items, place ? resumeIndex(items, place) : 0);
    if (play) this.#player.play();
    this.#tell((f) => f.switched?.());
    this.#tell((f) => f.acted?.());
    if (old) this.#deleteCatalog(old.catalogId);
    if (reply.warnings.length > 0) this.#notice.show(reply.warnings.join(' '));
    this.#scanning = false;
    this.#preloadNext();
    if (this.#settings.order === 'date') void this.#followDates(place === null);
    return null;
  }

  #deleteCatalog(catalogId: string, keepalive = false): void {
    this.#server.deleteCatalog(catalogId, { keepalive }).catch(() => {
      // Nothing to tell the user: an undeleted catalog expires on its own.
    });
  }

  // Keep-alive

  async heartbeat(): Promise<void> {
    if (!this.#catalog) return;
    const catalogId = this.#catalog.catalogId;
    try {
      await this.#server.heartbeat(catalogId);
    } catch (failure) {
      if (this.#catalog?.catalogId !== catalogId) return;
      this.#player.pause();
      // A refusal means the server no longer holds the catalog; no reply may be a passing outage.
      if (failure instanceof ApiRequestError) {
        this.#notice.show(SESSION_EXPIRED);
        this.#catalog = null;
        this.#dates.forget();
        this.#player.destroy();
        this.#install([]);
        this.#preloadNext();
      } else {
        this.#notice.show(errorText(failure));
      }
    }
  }

  // Order

  #orderChanged(): void {
    const catalog = this.#catalog;
    const order = this.#settings.order;
    if (order !== 'date') this.#dates.stop();
    if (!catalog) return;
    const dates = this.#dates.known(catalog);
    if (order === 'date' && !dates) {
      void this.#followDates(false);
      return;
    }
    this.#player.reorder(orderItems(catalog.items, order, dates));
  }

  /**
   * Reads the catalog's dates, then orders the show by them. A show that nobody has moved or
   * started since it opened starts over on the oldest item, as if it had been ordered so from
   * the start; any other keeps its item and goes on from it.
   */
  async #followDates(fresh: boolean): Promise<void> {
    const catalog = this.#catalog;
    if (!catalog || catalog.items.length === 0) return;
    let dates;
    try {
      dates = await this.#dates.read(catalog);
    } catch (failure) {
      if (this.#catalog === catalog) this.#notice.show(errorText(failure));
      return;
    }
    if (!dates || this.#catalog !== catalog || this.#settings.order !== 'date') return;
    const items = dateOrder(catalog.items, dates);
    const player = this.#player;
    const untouched = fresh && player.generation === 0 && !player.playing;
    player.reorder(items, untouched && items[0] !== player.item);
  }

  // Playback

  togglePlay(): void {
    if (this.#player.playing) this.#player.pause();
    else this.#player.play();
    this.#acted();
  }

  play(): void {
    this.#player.play();
    this.#acted();
  }

  pause(): void {
    this.#player.pause();
    this.#acted();
  }

  next(): void {
    this.#player.next();
    this.#acted();
  }

  previous(): void {
    this.#player.previous();
    this.#acted();
  }

  retry(): void {
    this.#player.retry();
    this.#acted();
  }

  /** For the view of the current item: its reports reach this player and generation only. */
  reports(): ViewReports {
    const player = this.#player;
    const generation = player.generation;
    const current = () => player === this.#player && generation === player.generation;
    return {
      generation,
      item: player.item,
      current,
      failed: () => player.error !== '',
      loaded: () => player.loaded(generation),
      progress: () => player.progress(generation),
      ended: () => player.ended(generation),
      fail: (kind) => player.fail(generation, kind),
      blocked: () => player.blocked(generation),
      play: () => {
        if (current()) this.play();
      },
      pause: () => {
        if (current()) this.pause();
      },
    };
  }

  /** Makes the current player one over `items` with the current settings. */
  #install(items: readonly MediaItem[], start = 0): void {
    const player = new Player(items, this.#settings.shuffle, this.#random, this.#timers, start);
    player.setInterval(this.#settings.intervalSeconds);
    this.#player = player;
    // A replaced player may still hear from a view that is going away; it shows nothing now.
    player.changed = () => {
      if (player === this.#player) this.#changed();
    };
    this.#changed();
  }

  #changed(): void {
    const player = this.#player;
    this.#view = playerView(player);
    this.#pictureTime = player.pictureTime;
    this.#preloadNext();
    this.#tellShown(player);
    this.#rememberShown();
  }

  #tellShown(player: Player): void {
    const catalogId = this.#catalog?.catalogId ?? '';
    const item = player.item;
    const shown: ShownItem = {
      catalogId,
      generation: player.generation,
      picture: item?.kind === 'image' && catalogId ? mediaUrl(catalogId, item.id) : '',
      ready: player.ready,
      failed: player.error !== '',
      playing: player.playing,
    };
    this.#tell((f) => f.showChanged?.(shown));
  }

  #acted(): void {
    this.#tell((f) => f.acted?.());
  }

  #tell(call: (follower: SessionFollower) => void): void {
    for (const follower of this.#followers) call(follower);
  }

  #preloadNext(): void {
    if (this.#mounted) this.#preloader.load(preloadTarget(this.#catalog, this.#player));
  }

  // What the page remembers

  /** Saves where the show is, once per item shown. */
  #rememberShown(): void {
    const item = this.#player.item;
    const catalog = this.#catalog;
    const folder = this.#chosenFolder;
    if (!this.#mounted || !catalog || !folder || !item) return;
    const mark = catalog.catalogId + ':' + this.#player.index;
    if (mark === this.#savedMark) return;
    this.#savedMark = mark;
    this.#remembered.remember({
      path: folder.path,
      name: folder.name,
      recursive: this.#catalogRecursive,
      item: item.name,
      kind: item.kind,
      position: this.#player.index,
      count: catalog.items.length,
      at: this.#timers.now(),
    });
    this.#resumePlace = this.#remembered.newest;
  }

  #forget(place: Place): void {
    this.#remembered.forget(place);
    this.#resumePlace = this.#remembered.newest;
  }
}
