// What the unit tests share: stand-ins for the clock, local storage, the server, the browser's
// wake lock, fullscreen and images, seeded randomness, and a whole page built from them.
import { afterEach, beforeEach, vi } from 'vitest';
import { ApiClient } from '../src/api/client';
import type { ApiCall, ApiOptions } from '../src/api/request';
import type { Catalog, Directory, Listing, MediaItem } from '../src/api/types';
import { RememberedShow, SHOW_KEY, type Place } from '../src/model/show-memory';
import { PREFERENCES_KEY } from '../src/model/preferences';
import type { LocalStore } from '../src/model/storage';
import { systemTimers } from '../src/model/timers';
import type { WakeRequest, WakeSentinel } from '../src/model/wake-lock';
import { FolderBrowser } from '../src/owners/folder-browser.svelte';
import { ItemInfo } from '../src/owners/item-info.svelte';
import { Notice } from '../src/owners/notice.svelte';
import { PageController } from '../src/owners/page';
import { Screen, type Fullscreen } from '../src/owners/screen.svelte';
import { Settings } from '../src/owners/settings.svelte';
import { ShowSession } from '../src/owners/show-session.svelte';

// Time

/** Vitest's fake clock for every test of the file; the models read it through `systemTimers`. */
export function useFakeTimers(): void {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A small seeded generator (mulberry32), so shuffles are the same on every run. */
export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Local storage

/** Local storage in memory; `writes(key)` lists what was written under `key`, in order. */
export function memoryStore(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  const log: [string, string][] = [];
  const store: LocalStore = {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => {
      values.set(key, value);
      log.push([key, value]);
    },
  };
  const writes = (key: string) => log.filter(([k]) => k === key).map(([, v]) => v);
  return { store, values, log, writes };
}

/** Storage that throws as a disabled one does on every read, or as a full one does on every write. */
export function refusingStore(on: 'read' | 'write'): LocalStore {
  return {
    getItem: () => {
      if (on === 'read') throw new DOMException('denied', 'SecurityError');
      return null;
    },
    setItem: () => {
      if (on === 'write') throw new DOMException('full', 'QuotaExceededError');
    },
  };
}

// The server

export interface Call {
  path: string;
  options?: ApiOptions;
  reply: Deferred<unknown>;
}

/** An API whose every call waits until the test answers it; the page reaches it through the real client. */
export function pendingApi() {
  const calls: Call[] = [];
  const api = ((path: string, options?: ApiOptions) => {
    const reply = deferred<unknown>();
    calls.push({ path, options, reply });
    return reply.promise;
  }) as ApiCall;
  const last = (prefix: string) => [...calls].reverse().find((c) => c.path.startsWith(prefix))!;
  return { api, calls, last, client: new ApiClient(api) };
}

export function pictures(...names: string[]): MediaItem[] {
  return names.map((name) => ({ id: 'id-' + name, name, kind: name.endsWith('.mp4') ? 'video' : 'image' }));
}

export const dir = (name: string): Directory => ({ id: 'dir-' + name, name, path: '/photos/' + name });

export const listing = (name: string, children: string[] = []): Listing => ({
  current: dir(name),
  parent: dir('parent'),
  roots: [dir('home')],
  directories: children.map(dir),
});

export const catalog = (id: string, names: string[], warnings: string[] = []): Catalog => ({
  catalogId: id,
  items: pictures(...names),
  warnings,
});

// The browser

/** A browser wake lock; `grant()` answers the latest request, or every request at once with `atOnce`. */
export function browserLock(atOnce = false) {
  const requests: Deferred<WakeSentinel>[] = [];
  const sentinels: { release: ReturnType<typeof vi.fn>; fire(): void }[] = [];
  function grant(): void {
    let onRelease = () => {};
    const sentinel = {
      release: vi.fn(() => Promise.resolve()),
      addEventListener: (_type: 'release', listener: () => void) => (onRelease = listener),
      fire: () => onRelease(),
    };
    sentinels.push(sentinel);
    requests.at(-1)!.resolve(sentinel);
  }
  const request = vi.fn<NonNullable<WakeRequest>>(() => {
    const reply = deferred<WakeSentinel>();
    requests.push(reply);
    if (atOnce) grant();
    return reply.promise;
  });
  /** How many granted locks have not been given back. */
  const held = () => sentinels.filter((s) => s.release.mock.calls.length === 0).length;
  return { request, requests, sentinels, grant, held };
}

/** The document's fullscreen; `enter` runs before it counts as entered, and may refuse. */
export function fakeFullscreen(enter: () => Promise<void> = async () => {}) {
  let active = false;
  const fullscreen = {
    active: () => active,
    enter: vi.fn(async () => {
      await enter();
      active = true;
    }),
    exit: vi.fn(async () => {
      active = false;
    }),
  } satisfies Fullscreen;
  return fullscreen;
}

/** Detached images as the preloader makes them, in order. */
export function imageMaker() {
  const images: { url: string; removeAttribute: ReturnType<typeof vi.fn> }[] = [];
  const makeImage = (url: string) => {
    const image = { url, removeAttribute: vi.fn() };
    images.push(image);
    return image;
  };
  return { images, makeImage };
}

// A whole page

export interface PageOptions {
  /** What is stored under the preferences' key. */
  preferences?: string;
  /** What is stored under the show memory's key. */
  show?: string;
  wakeLock?: WakeRequest;
  fullscreen?: Fullscreen;
}

/** The owners and the controller as main.ts wires them, over fakes, mounted. */
export function makePage(options: PageOptions = {}) {
  const server = pendingApi();
  const initial: Record<string, string> = {};
  if (options.preferences !== undefined) initial[PREFERENCES_KEY] = options.preferences;
  if (options.show !== undefined) initial[SHOW_KEY] = options.show;
  const storage = memoryStore(initial);
  const { images, makeImage } = imageMaker();
  const notice = new Notice();
  const remembered = new RememberedShow(storage.store);
  const settings = new Settings(storage.store, remembered);
  const screen = new Screen({
    timers: systemTimers,
    settings,
    notice,
    wakeLock: options.wakeLock,
    fullscreen: options.fullscreen,
  });
  const session = new ShowSession({
    server: server.client,
    timers: systemTimers,
    settings,
    remembered,
    notice,
    makeImage,
    random: seeded(1),
  });
  const browser = new FolderBrowser(server.client, session);
  const info = new ItemInfo({ server: server.client, session });
  const page = new PageController({ notice, settings, screen, session, browser, info });
  page.mount();
  return {
    page,
    notice,
    settings,
    screen,
    session,
    browser,
    info,
    server,
    images,
    /** The preferences as written, in order. */
    saved: () => storage.writes(PREFERENCES_KEY),
    /** The show memory as stored now. */
    show: () =>
      JSON.parse(storage.values.get(SHOW_KEY) ?? 'null') as {
        fade: boolean;
        order: string;
        autoplay: boolean;
        places: Place[];
      } | null,
  };
}

export type TestPage = ReturnType<typeof makePage>;

/** Runs a choice of `entry` to completion against a catalog reply. */
export async function choose(t: TestPage, entry: Directory, reply: Catalog): Promise<void> {
  const done = t.session.chooseFolder(entry);
  t.server.last('catalogs').reply.resolve(reply);
  await done;
}
