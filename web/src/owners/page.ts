// The page controller: wires the owners together, mounts and tears them down, and routes keys,
// touches, the page's visibility and its comings and goings to them. It holds the notice line.
// Everything else is decided by the owner of its concern.

import { keyCommand, type KeyPress } from '../model/keys';
import { SwipeTracker } from '../model/swipe';
import { tapCommand, TapTracker } from '../model/tap';
import { Announcer } from './announcer.svelte';
import type { FolderBrowser } from './folder-browser.svelte';
import { KeysPanel } from './keys-panel.svelte';
import type { ItemInfo } from './item-info.svelte';
import type { Notice } from './notice.svelte';
import type { Screen } from './screen.svelte';
import type { Settings } from './settings.svelte';
import type { ShowSession } from './show-session.svelte';

export interface Owners {
  notice: Notice;
  settings: Settings;
  screen: Screen;
  session: ShowSession;
  browser: FolderBrowser;
  info: ItemInfo;
}

export class PageController {
  readonly notice: Notice;
  readonly settings: Settings;
  readonly screen: Screen;
  readonly session: ShowSession;
  readonly browser: FolderBrowser;
  readonly keysPanel = new KeysPanel();
  readonly announcer: Announcer;
  readonly info: ItemInfo;
  readonly #swipe = new SwipeTracker();
  readonly #tap = new TapTracker();

  constructor(owners: Owners) {
    this.notice = owners.notice;
    this.settings = owners.settings;
    this.screen = owners.screen;
    this.session = owners.session;
    this.browser = owners.browser;
    this.announcer = new Announcer(this.session);
    this.info = owners.info;
    this.session.follow({ showChanged: (show) => this.screen.showChanged(show) });
  }

  /** Reads the stored settings, then starts the screen and the show with them. */
  mount(): void {
    this.settings.load();
    this.screen.mount();
    this.session.mount();
  }

  teardown(): void {
    this.session.teardown();
    this.screen.teardown();
  }

  /** Acts on a key press; returns true when the browser's default must be suppressed. */
  handleKey(press: KeyPress, fromControl: boolean): boolean {
    switch (keyCommand(press, this.browser.dialogOpen, fromControl, this.keysPanel.open)) {
      case 'close':
        this.browser.escapeDialog();
        return false;
      case 'toggle':
        this.session.togglePlay();
        return true;
      case 'next':
        this.session.next();
        return false;
      case 'previous':
        this.session.previous();
        return false;
      case 'fullscreen':
        // Like the transport's button, which needs an item; leaving is always allowed.
        if (this.session.view.item || this.screen.fullscreenActive) void this.screen.toggleFullscreen();
        return false;
      case 'help':
        this.keysPanel.toggle();
        return true;
      case 'info':
        this.info.toggle();
        return false;
      default:
        return false;
    }
  }

  touchStart(id: number, x: number, y: number): void {
    this.#swipe.down(id, x, y);
    this.#tap.down(id, x, y);
  }

  /**
   * A horizontal swipe steps like the arrow keys. A tap shows or hides the controls over a
   * fullscreen picture; otherwise it acts by where it lands, `across` the stage from 0 to 1.
   */
  touchEnd(id: number, x: number, y: number, across = Number.NaN): void {
    const command = this.#swipe.up(id, x, y);
    if (command === 'next') this.session.next();
    else if (command === 'previous') this.session.previous();
    if (!this.#tap.up(id, x, y)) return;
    if (this.screen.fullscreenLayout) {
      this.screen.tapped();
      return;
    }
    const tap = tapCommand(across);
    if (tap === 'toggle') this.session.togglePlay();
    else if (tap === 'next') this.session.next();
    else if (tap === 'previous') this.session.previous();
  }

  touchCancel(id: number): void {
    this.#swipe.cancel(id);
    this.#tap.cancel(id);
  }

  /** A hidden tab pauses; showing it again leaves the choice to the user. */
  visibilityChanged(hidden: boolean): void {
    this.screen.visibilityChanged(hidden);
    if (hidden) this.session.pause();
  }

  /** `persisted`: the page goes into the back/forward cache and may come back. */
  pageHidden(persisted: boolean): void {
    if (!persisted) this.session.leave();
  }

  /** `persisted`: the page comes back from the back/forward cache, as it was. */
  pageShown(persisted: boolean): void {
    if (persisted) void this.session.returned();
  }

  dismissNotice(): void {
    this.notice.clear();
  }
}
