import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../src/api/client';
import { ApiRequestError, type ApiCall, type ApiOptions } from '../src/api/request';
import type { Catalog, Directory, Listing } from '../src/api/types';
import type { KeyPress } from '../src/model/keys';
import { mediaUrl } from '../src/api/client';
import {
  FULLSCREEN_UNAVAILABLE,
  HEARTBEAT_MS,
  INTERVAL_ERROR,
  PageController,
  SESSION_EXPIRED,
  initialPageState,
  type PageDeps,
} from '../src/model/page';
import { Player } from '../src/model/player';
import { POINTER_IDLE_MS } from '../src/model/pointer-idle';
import { counterText, playerView } from '../src/model/player-view';
import { PREFERENCES_KEY } from '../src/model/preferences';
import { SHOW_KEY, type Place } from '../src/model/show-memory';
import type { LocalStore } from '../src/model/storage';
import { systemTimers } from '../src/model/timers';
import { deferred, pictures, seeded, settle, type Deferred } from './helpers';

interface Call {
  path: string;
  options?: ApiOptions;
  reply: Deferred<unknown>;
}

/** An API whose every call waits until the test answers it; the page talks to it through the real client. */
function pendingApi() {
  const calls: Call[] = [];
  const api = ((path: string, options?: ApiOptions) => {
    const reply = deferred<unknown>();
    calls.push({ path, options, reply });
    return reply.promise;
  }) as ApiCall;
  const last = (prefix: string) => [...calls].reverse().find((c) => c.path.startsWith(prefix))!;
  return { api, calls, last };
}

/** Local storage in memory; `saved` lists the preference writes in order. */
function memoryStore(preferences: string | null, show: string | null) {
  const values = new Map<string, string>();
  if (preferences !== null) values.set(PREFERENCES_KEY, preferences);
  if (show !== null) values.set(SHOW_KEY, show);
  const saved: string[] = [];
  const store: LocalStore = {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => {
      values.set(key, value);
      if (key === PREFERENCES_KEY) saved.push(value);
    },
  };
  return { store, saved, values };
}

interface Extra extends Pick<PageDeps, 'wakeLock' | 'fullscreen'> {
  /** What is stored under the show memory's key. */
  show?: string;
}

function setup(stored: string | null = null, extra: Extra = {}) {
  const server = pendingApi();
  const { store, saved, values } = memoryStore(stored, extra.show ?? null);
  const images: { url: string; removeAttribute: ReturnType<typeof vi.fn> }[] = [];
  const state = initialPageState(new Player([]));
  const page = new PageController(state, {
    server: new ApiClient(server.api),
    storage: store,
    timers: systemTimers,
    random: seeded(1),
    makeImage: (url) => {
      const image = { url, removeAttribute: vi.fn() };
      images.push(image);
      return image;
    },
    wakeLock: extra.wakeLock,
    fullscreen: extra.fullscreen,
  });
  page.mount();
  const show = () => JSON.parse(values.get(SHOW_KEY) ?? 'null') as { fade: boolean; places: Place[] } | null;
  return { page, state, server, saved, images, show };
}

const dir = (name: string): Directory => ({ id: 'dir-' + name, name, path: '/photos/' + name });
const listing = (name: string, children: string[] = []): Listing => ({
  current: dir(name),
  parent: dir('parent'),
  roots: [dir('home')],
  directories: children.map(dir),
});
const catalog = (id: string, names: string[], warnings: string[] = []): Catalog => ({
  catalogId: id,
  items: pictures(...names),
  warnings,
});

/** Runs chooseFolder to completion against a catalog reply. */
async function choose(t: ReturnType<typeof setup>, entry: Directory, reply: Catalog) {
  const done = t.page.chooseFolder(entry);
  t.server.last('catalogs').reply.resolve(reply);
  await done;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('browse', () => {
  it('shows only the latest listing, and stays busy until that one answers', async () => {
    const t = setup();
    const first = t.page.browseFolder('dir-a');
    const second = t.page.browseFolder('dir-b');
    const [callA, callB] = t.server.calls;
    expect(callA.path).toBe('directories?directoryId=dir-a');

    callB.reply.resolve(listing('b'));
    await second;
    expect(t.state.listing?.current.name).toBe('b');
    expect(t.state.listingBusy).toBe(false);

    callA.reply.resolve(listing('a'));
    await first;
    expect(t.state.listing?.current.name).toBe('b');
    expect(t.state.pathText).toBe('/photos/b');
  });

  it('keeps the busy flag while the latest request is still out', async () => {
    const t = setup();
    const first = t.page.openDialog(true);
    void t.page.browseFolder('dir-b');
    t.server.calls[0].reply.reject(new ApiRequestError('notFound', 'Unknown directory. Choose the folder again.'));
    await first;
    expect(t.state.listingBusy).toBe(true);
    expect(t.state.dialogError).toBe('');
  });

  it('shows a failure in the dialog and keeps the last good listing', async () => {
    const t = setup();
    const ok = t.page.openDialog(true);
    t.server.calls[0].reply.resolve(listing('a'));
    await ok;
    t.state.pathText = 'relative/path';
    const bad = t.page.submitPath();
    expect(t.server.calls[1].path).toBe('directories?path=relative%2Fpath');
    t.server.calls[1].reply.reject(new ApiRequestError('directoryUnavailable', 'Cannot access this folder.'));
    await bad;
    expect(t.state).toMatchObject({ dialogError: 'Cannot access this folder.', listingBusy: false });
    expect(t.state.listing?.current.name).toBe('a');
  });

  it.each([
    ['the header button, before any choice', false, false, 'directories'],
    ['the header button, after a choice', false, true, 'directories?directoryId=dir-pics'],
    ['the empty stage button', true, true, 'directories'],
  ])('opening from %s', async (_label, fromStage, chosen, path) => {
    const t = setup();
    if (chosen) t.state.chosenFolder = dir('pics');
    void t.page.openDialog(fromStage);
    expect(t.state.dialogOpen).toBe(true);
    expect(t.server.calls[0].path).toBe(path);
  });
});

describe('chooseFolder', () => {
  it('switches to the new catalog, then deletes the old one and shows warnings', async () => {
    const t = setup();
    t.state.recursive = true;
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    const oldPlayer = t.state.player;

    t.state.dialogOpen = true;
    const done = t.page.chooseFolder(dir('two'));
    expect(t.state.scanning).toBe(true);
    const create = t.server.last('catalogs');
    expect(create.options).toEqual({ method: 'POST', body: '{"directoryId":"dir-two","recursive":true}' });
    create.reply.resolve(catalog('c2', ['x.jpg', 'y.jpg'], ['Skipped 2 inaccessible entries.']));
    await done;

    expect(t.state).toMatchObject({ scanning: false, dialogOpen: false, notice: 'Skipped 2 inaccessible entries.' });
    expect(t.state.catalog?.catalogId).toBe('c2');
    expect(t.state.chosenFolder?.name).toBe('two');
    expect(t.state.player).not.toBe(oldPlayer);
    expect(t.state.player).toMatchObject({ index: 0, playing: false, interval: 5 });
    expect(t.server.last('catalogs/').path).toBe('catalogs/c1');
    expect(t.server.last('catalogs/').options).toEqual({ method: 'DELETE' });
  });

  it('deletes the catalog of a creation abandoned with ×, and changes nothing else', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.state.dialogOpen = true;
    const done = t.page.chooseFolder(dir('two'));
    t.page.closeDialog();
    expect(t.state).toMatchObject({ dialogOpen: false, scanning: false });

    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await done;
    expect(t.state.catalog?.catalogId).toBe('c1');
    expect(t.state.chosenFolder?.name).toBe('one');
    expect(t.server.last('catalogs/').path).toBe('catalogs/c2');
  });

  it('lets a creation finish after Escape', async () => {
    const t = setup();
    t.state.dialogOpen = true;
    const done = t.page.chooseFolder(dir('two'));
    t.page.escapeDialog();
    expect(t.state).toMatchObject({ dialogOpen: false, scanning: true });
    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await done;
    expect(t.state.catalog?.catalogId).toBe('c2');
    expect(t.state.scanning).toBe(false);
  });

  it('reports a refused creation in the dialog and the notice, keeping the slideshow', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    const player = t.state.player;
    t.state.dialogOpen = true;
    const done = t.page.chooseFolder(dir('big'));
    const message = 'Folder exceeds the scan limit. Choose a narrower folder or disable subfolders.';
    t.server.last('catalogs').reply.reject(new ApiRequestError('scanLimit', message));
    await done;
    expect(t.state).toMatchObject({ dialogError: message, notice: message, scanning: false, dialogOpen: true });
    expect(t.state.catalog?.catalogId).toBe('c1');
    expect(t.state.player).toBe(player);
  });

  it('ignores the failure of an abandoned creation', async () => {
    const t = setup();
    const done = t.page.chooseFolder(dir('two'));
    t.page.closeDialog();
    t.server.last('catalogs').reply.reject(new TypeError('Failed to fetch'));
    await done;
    expect(t.state).toMatchObject({ dialogError: '', notice: '', scanning: false });
  });

  it('refreshes the chosen folder with the current subfolder setting', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.setRecursive(true);
    void t.page.refreshFolder();
    expect(t.server.last('catalogs').options?.body).toBe('{"directoryId":"dir-one","recursive":true}');
  });

  it('stops the old player’s timer at the switch', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.state.player.play();
    expect(vi.getTimerCount()).toBe(3); // heartbeat, watchdog, and the pointer's rest
    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    expect(vi.getTimerCount()).toBe(1);
  });
});

describe('heartbeat', () => {
  async function withCatalog() {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.state.player.play();
    return t;
  }

  it('posts every 60 s while a catalog is open', async () => {
    const t = setup();
    vi.advanceTimersByTime(HEARTBEAT_MS);
    expect(t.server.calls).toHaveLength(0);
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    vi.advanceTimersByTime(HEARTBEAT_MS);
    expect(t.server.last('catalogs/c1/')).toMatchObject({ path: 'catalogs/c1/heartbeat', options: { method: 'POST' } });
  });

  it('drops the catalog when the server refuses', async () => {
    const t = await withCatalog();
    const heartbeat = t.page.heartbeat();
    t.server
      .last('catalogs/c1/')
      .reply.reject(new ApiRequestError('notFound', 'Slideshow expired. Choose the folder again.'));
    await heartbeat;
    expect(t.state).toMatchObject({ catalog: null, notice: SESSION_EXPIRED });
    expect(t.state.chosenFolder?.name).toBe('one');
    expect(t.state.player.item).toBeUndefined();
    expect(vi.getTimerCount()).toBe(1); // only the heartbeat itself
    expect(counterText(playerView(t.state.player), t.state.catalog)).toBe('0 / 0');
  });

  it('keeps the catalog and pauses when no reply comes', async () => {
    const t = await withCatalog();
    const heartbeat = t.page.heartbeat();
    t.server.last('catalogs/c1/').reply.reject(new TypeError('Failed to fetch'));
    await heartbeat;
    expect(t.state.catalog?.catalogId).toBe('c1');
    expect(t.state.notice).toBe('Failed to fetch');
    expect(t.state.player.playing).toBe(false);
  });

  it('ignores a failure for a catalog that was replaced meanwhile', async () => {
    const t = await withCatalog();
    const heartbeat = t.page.heartbeat();
    const sent = t.server.last('catalogs/c1/');
    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    t.state.player.play();
    sent.reply.reject(new ApiRequestError('notFound', 'Slideshow expired. Choose the folder again.'));
    await heartbeat;
    expect(t.state.catalog?.catalogId).toBe('c2');
    expect(t.state.player.playing).toBe(true);
    expect(t.state.notice).toBe('');
  });
});

describe('settings', () => {
  it.each(['0', '', '  ', '4000', 'abc', '-3'])('refuses the interval text %j', (text) => {
    const t = setup();
    t.page.setIntervalText('7');
    t.page.setIntervalText(text);
    expect(t.state).toMatchObject({ intervalError: INTERVAL_ERROR, intervalSeconds: 7, intervalText: text });
    expect(t.state.player.interval).toBe(7);
    expect(t.saved).toHaveLength(1);
  });

  it('takes a fractional interval and saves it', () => {
    const t = setup();
    t.page.setIntervalText('0');
    t.page.setIntervalText('2.5');
    expect(t.state).toMatchObject({ intervalError: '', intervalSeconds: 2.5 });
    expect(t.state.player.interval).toBe(2.5);
    expect(JSON.parse(t.saved.at(-1)!)).toMatchObject({ interval: 2.5 });
  });

  it('saves every switch with the other settings', () => {
    const t = setup();
    t.page.setShuffle(true);
    t.page.setSound(true);
    t.page.setRecursive(true);
    expect(t.saved).toEqual([
      '{"recursive":false,"shuffle":true,"muted":true,"interval":5}',
      '{"recursive":false,"shuffle":true,"muted":false,"interval":5}',
      '{"recursive":true,"shuffle":true,"muted":false,"interval":5}',
    ]);
    expect(t.state.player.shuffle).toBe(true);
  });

  it('starts with the stored preferences', () => {
    const t = setup('{"recursive":true,"shuffle":true,"muted":false,"interval":9}');
    expect(t.state).toMatchObject({
      recursive: true,
      shuffle: true,
      muted: false,
      intervalSeconds: 9,
      intervalText: '9',
    });
    expect(t.state.player.interval).toBe(9);
    expect(PREFERENCES_KEY).toBe('orvessa-preferences');
  });
});

describe('keys', () => {
  const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    code,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });

  it('Space toggles playback and asks to suppress scrolling; Escape only closes', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    expect(t.page.handleKey(press('Space'), false)).toBe(true);
    expect(t.state.player.playing).toBe(true);
    t.page.handleKey(press('Space'), false);
    expect(t.state.player.playing).toBe(false);

    const scan = t.page.chooseFolder(dir('two'));
    t.state.dialogOpen = true;
    expect(t.page.handleKey(press('Escape'), false)).toBe(false);
    expect(t.state).toMatchObject({ dialogOpen: false, scanning: true });
    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await scan;
  });

  it('pauses when the tab is hidden, and does not resume when shown', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.state.player.play();
    t.page.visibilityChanged(true);
    expect(t.state.player.playing).toBe(false);
    t.page.visibilityChanged(false);
    expect(t.state.player.playing).toBe(false);
  });
});

describe('preloading', () => {
  it('preloads the picture that next will show, also after going back', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    expect(t.page.preloadUrl).toBe('/media/c1/id-b.jpg');
    t.page.next();
    t.page.next();
    expect(t.page.preloadUrl).toBe('/media/c1/id-a.jpg');
    t.page.previous();
    expect(t.page.preloadUrl).toBe('/media/c1/id-c.jpg');
    expect(t.images.map((i) => i.url)).toEqual([
      '/media/c1/id-b.jpg',
      '/media/c1/id-c.jpg',
      '/media/c1/id-a.jpg',
      '/media/c1/id-c.jpg',
    ]);
    // Every image but the latest has lost its source: one at a time.
    expect(t.images.filter((i) => i.removeAttribute.mock.calls.length === 0)).toHaveLength(1);
  });

  it('never preloads a video', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.mp4', 'c.jpg']));
    expect(t.page.preloadUrl).toBe('');
    t.page.next();
    expect(t.page.preloadUrl).toBe('/media/c1/id-c.jpg');
    expect(t.images).toHaveLength(1);
  });

  it('releases the preload and deletes the catalog at teardown', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.state.player.play();
    t.page.teardown();
    expect(t.images[0].removeAttribute).toHaveBeenCalledWith('src');
    expect(vi.getTimerCount()).toBe(0);
    expect(t.server.last('catalogs/')).toMatchObject({ path: 'catalogs/c1', options: { method: 'DELETE' } });
  });
});

it('bumps the redraw counter on every player change', async () => {
  const t = setup();
  const before = t.state.redraw;
  await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
  t.state.player.play();
  await settle();
  expect(t.state.redraw).toBeGreaterThanOrEqual(before + 2);
});

describe('what the page remembers', () => {
  const saved = (path: string, extra: Partial<Place> = {}): Place => ({
    path,
    name: path.split('/').pop()!,
    recursive: false,
    item: 'c.jpg',
    kind: 'image',
    position: 2,
    count: 3,
    at: 1,
    ...extra,
  });
  const stored = (...places: Place[]) => ({ show: JSON.stringify({ fade: false, places }) });

  it('offers the newest saved place on load without asking the server anything', () => {
    const t = setup(null, stored(saved('/photos/two'), saved('/photos/one')));
    expect(t.state.resumePlace?.path).toBe('/photos/two');
    expect(t.server.calls).toHaveLength(0);
  });

  it('saves the folder and the item shown, once per item, and leaves the preferences alone', async () => {
    const t = setup();
    vi.setSystemTime(5000);
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.mp4', 'c.jpg']));
    expect(t.show()?.places).toEqual([
      {
        path: '/photos/one',
        name: 'one',
        recursive: false,
        item: 'a.jpg',
        kind: 'image',
        position: 0,
        count: 3,
        at: 5000,
      },
    ]);
    t.page.next();
    t.page.togglePlay();
    t.page.togglePlay();
    expect(t.show()?.places[0]).toMatchObject({ item: 'b.mp4', kind: 'video', position: 1 });
    expect(t.state.resumePlace?.item).toBe('b.mp4');

    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    expect(t.show()?.places.map((p) => p.path)).toEqual(['/photos/two', '/photos/one']);
    expect(t.saved).toEqual([]);
  });

  it('keeps the subfolder choice the catalog was made with, not the switch as it is now', async () => {
    const t = setup();
    t.page.setRecursive(true);
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.page.setRecursive(false);
    t.page.next();
    expect(t.show()?.places).toEqual([expect.objectContaining({ recursive: true, position: 1 })]);
  });

  it('resumes as the dialog would choose: the path listed afresh, the saved choice, the saved item', async () => {
    const t = setup(null, stored(saved('/photos/two', { recursive: true, item: 'c.jpg', position: 0 })));
    const done = t.page.resume();
    expect(t.state.scanning).toBe(true);
    expect(t.server.calls[0].path).toBe('directories?path=%2Fphotos%2Ftwo');
    t.server.calls[0].reply.resolve(listing('two'));
    await settle();
    const create = t.server.last('catalogs');
    expect(create.options?.body).toBe('{"directoryId":"dir-two","recursive":true}');
    create.reply.resolve(catalog('c9', ['a.jpg', 'b.jpg', 'c.jpg']));
    await done;

    expect(t.state).toMatchObject({ scanning: false, notice: '', recursive: true });
    expect(JSON.parse(t.saved.at(-1)!)).toMatchObject({ recursive: true });
    expect(t.state.chosenFolder?.path).toBe('/photos/two');
    expect(playerView(t.state.player)).toMatchObject({ index: 2, playing: false });
    expect(t.show()?.places).toHaveLength(1);
  });

  const refusal = (code: string, message: string) => new ApiRequestError(code, message);
  const GONE = 'Cannot access this folder: No such file or directory. Choose an accessible folder.';
  it.each<[string, 'listing' | 'creation', unknown, boolean]>([
    ['a folder that is gone', 'listing', refusal('directoryUnavailable', GONE), true],
    ['a folder too big to scan', 'creation', refusal('scanLimit', 'Folder exceeds the scan limit.'), true],
    ['a server that is not there', 'listing', new TypeError('Failed to fetch'), false],
    ['a stale token', 'listing', refusal('forbidden', 'Open the app from its printed local URL.'), false],
    ['a full registry', 'creation', refusal('capacity', 'Too many active slideshows.'), false],
  ])('on %s, says so in the notice line; drops the place: %s', async (_label, step, failure, dropped) => {
    const t = setup(null, stored(saved('/photos/two'), saved('/photos/one')));
    const done = t.page.resume();
    if (step === 'listing') {
      t.server.calls[0].reply.reject(failure);
    } else {
      t.server.calls[0].reply.resolve(listing('two'));
      await settle();
      t.server.last('catalogs').reply.reject(failure);
    }
    await done;
    expect(t.state.notice).toBe((failure as Error).message);
    expect(t.state).toMatchObject({ scanning: false, catalog: null });
    expect(t.state.resumePlace?.path).toBe(dropped ? '/photos/one' : '/photos/two');
    expect(t.show()?.places).toHaveLength(dropped ? 1 : 2);
  });

  it('asks once however often the button is pressed', () => {
    const t = setup(null, stored(saved('/photos/two')));
    void t.page.resume();
    void t.page.resume();
    expect(t.server.calls).toHaveLength(1);
  });
});

describe('screen wake lock', () => {
  function withLock() {
    const sentinels: { release: ReturnType<typeof vi.fn> }[] = [];
    const request = vi.fn(async () => {
      const sentinel = { release: vi.fn(async () => {}), addEventListener: () => {} };
      sentinels.push(sentinel);
      return sentinel;
    });
    const t = setup(null, { wakeLock: request });
    const held = () => sentinels.filter((s) => s.release.mock.calls.length === 0).length;
    return { ...t, request, held };
  }

  it('is taken when playback starts and again when it resumes', async () => {
    const t = withLock();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    expect(t.request).not.toHaveBeenCalled();
    t.page.togglePlay();
    await settle();
    expect(t.held()).toBe(1);
    t.page.next();
    t.page.togglePlay();
    expect(t.held()).toBe(0);
    t.page.togglePlay();
    await settle();
    expect(t.request).toHaveBeenCalledTimes(2);
    expect(t.held()).toBe(1);
  });

  it.each<[string, (t: ReturnType<typeof withLock>) => Promise<void> | void]>([
    ['the page is hidden', (t) => t.page.visibilityChanged(true)],
    ['every item failed', (t) => t.state.player.fail(t.state.player.generation, 'image')],
    [
      'the catalog is lost',
      async (t) => {
        const beat = t.page.heartbeat();
        t.server.last('catalogs/c1/').reply.reject(new ApiRequestError('notFound', 'Slideshow expired.'));
        await beat;
      },
    ],
    ['the page goes away', (t) => t.page.teardown()],
  ])('is given back when %s', async (_label, act) => {
    const t = withLock();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.togglePlay();
    await settle();
    expect(t.held()).toBe(1);
    await act(t);
    expect(t.held()).toBe(0);
  });
});

describe('pointer', () => {
  it('hides over a playing show after 3 s at rest and comes back with any movement', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.page.togglePlay();
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    expect(t.state.pointerHidden).toBe(true);
    t.page.pointerMoved(10, 10);
    expect(t.state.pointerHidden).toBe(false);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    t.page.userActed();
    expect(t.state.pointerHidden).toBe(false);
    t.page.togglePlay();
    vi.advanceTimersByTime(10 * POINTER_IDLE_MS);
    expect(t.state.pointerHidden).toBe(false);
  });
});

describe('fade', () => {
  const items = ['a.jpg', 'b.jpg', 'c.mp4', 'd.jpg', 'e.jpg'];
  const url = (name: string) => mediaUrl('c1', 'id-' + name);

  async function show(fade: boolean, reducedMotion = false) {
    const t = setup();
    t.page.setFade(fade);
    t.page.setReducedMotion(reducedMotion);
    await choose(t, dir('one'), catalog('c1', items));
    const load = () => t.state.player.loaded(t.state.player.generation);
    return { ...t, load };
  }

  it('fades a picture in over the loaded picture before it, until it is done', async () => {
    const t = await show(true);
    expect(t.state.fadeFrom).toBe('');
    t.load();
    t.page.next();
    expect(t.state.fadeFrom).toBe(url('a.jpg'));
    t.page.fadeDone(t.state.player.generation - 1);
    expect(t.state.fadeFrom).toBe(url('a.jpg'));
    t.page.fadeDone(t.state.player.generation);
    expect(t.state.fadeFrom).toBe('');
    expect(t.show()?.fade).toBe(true);
    expect(t.saved).toEqual([]);
  });

  it('never fades to or from a video, from a picture still loading, or into an error', async () => {
    const t = await show(true);
    t.page.next(); // b, over a picture that never loaded
    expect(t.state.fadeFrom).toBe('');
    t.load();
    t.page.next(); // the video
    expect(t.state.fadeFrom).toBe('');
    t.state.player.progress(t.state.player.generation);
    t.page.next(); // d, after the video
    expect(t.state.fadeFrom).toBe('');
    t.load();
    t.page.next(); // e, which fails
    expect(t.state.fadeFrom).toBe(url('d.jpg'));
    t.state.player.fail(t.state.player.generation, 'image');
    expect(t.state.fadeFrom).toBe('');
  });

  it('does not fade from the picture of another catalog', async () => {
    const t = await show(true);
    t.load();
    await choose(t, dir('one'), catalog('c2', items));
    expect(t.state.fadeFrom).toBe('');
  });

  it.each([
    ['switched off', false, false],
    ['with reduced motion', true, true],
  ])('never fades %s', async (_label, fade, reduced) => {
    const t = await show(fade, reduced);
    t.load();
    t.page.next();
    expect(t.state.fadeFrom).toBe('');
  });
});

describe('fullscreen and touch', () => {
  function withFullscreen(enter: () => Promise<void>) {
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
    };
    return { ...setup(null, { fullscreen }), fullscreen };
  }
  const F = { code: 'KeyF', altKey: false, ctrlKey: false, metaKey: false };

  it('F enters and leaves fullscreen once there is something to show', async () => {
    const t = withFullscreen(async () => {});
    t.page.handleKey(F, false);
    expect(t.fullscreen.enter).not.toHaveBeenCalled();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.handleKey(F, false);
    await settle();
    expect(t.fullscreen.enter).toHaveBeenCalledOnce();
    t.page.handleKey(F, false);
    await settle();
    expect(t.fullscreen.exit).toHaveBeenCalledOnce();
  });

  it('says when fullscreen is refused', async () => {
    const t = withFullscreen(() => Promise.reject(new TypeError('not allowed')));
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.handleKey(F, false);
    await settle();
    expect(t.state.notice).toBe(FULLSCREEN_UNAVAILABLE);
  });

  it('steps with a horizontal swipe as with the arrow keys', async () => {
    const t = setup();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    t.page.touchStart(1, 300, 200);
    t.page.touchEnd(1, 100, 210);
    expect(t.state.player.index).toBe(1);
    t.page.touchStart(2, 100, 200);
    t.page.touchEnd(2, 300, 200);
    expect(t.state.player.index).toBe(0);
    t.page.touchStart(3, 300, 100);
    t.page.touchEnd(3, 300, 400);
    expect(t.state.player.index).toBe(0);
  });
});
