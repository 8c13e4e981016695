import { describe, expect, it, vi } from 'vitest';
import { ApiRequestError } from '../src/api/request';
import { counterText } from '../src/model/player-view';
import type { Place } from '../src/model/show-memory';
import { HEARTBEAT_MS, SESSION_EXPIRED } from '../src/owners/show-session.svelte';
import { catalog, choose, dir, listing, makePage, settle, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

/** Shows the current picture as loaded and plays: it must stay exactly `seconds`. */
function expectPictureTime(t: TestPage, seconds: number): void {
  const start = t.session.view.index;
  t.session.reports().loaded();
  t.session.play();
  vi.advanceTimersByTime(seconds * 1000 - 1);
  expect(t.session.view.index).toBe(start);
  vi.advanceTimersByTime(1);
  expect(t.session.view.index).not.toBe(start);
}

describe('choosing a folder', () => {
  it('switches to the new catalog, then deletes the old one and shows warnings', async () => {
    const t = makePage();
    t.settings.setRecursive(true);
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.next();

    void t.browser.openDialog();
    const done = t.session.chooseFolder(dir('two'));
    expect(t.session.scanning).toBe(true);
    const create = t.server.last('catalogs');
    expect(create.options).toEqual({ method: 'POST', body: '{"directoryId":"dir-two","recursive":true}' });
    create.reply.resolve(catalog('c2', ['x.jpg', 'y.jpg'], ['Skipped 2 inaccessible entries.']));
    await done;

    expect(t.session.scanning).toBe(false);
    expect(t.browser.dialogOpen).toBe(false);
    expect(t.notice.text).toBe('Skipped 2 inaccessible entries.');
    expect(t.session.catalog?.catalogId).toBe('c2');
    expect(t.session.chosenFolder?.name).toBe('two');
    // A new player: paused on the first item, with the interval in effect.
    expect(t.session.view).toMatchObject({ index: 0, generation: 0, playing: false });
    expect(t.server.last('catalogs/').path).toBe('catalogs/c1');
    expect(t.server.last('catalogs/').options).toEqual({ method: 'DELETE' });
    expectPictureTime(t, 5);
  });

  it('deletes the catalog of a creation abandoned with ×, and changes nothing else', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    void t.browser.openDialog();
    const done = t.session.chooseFolder(dir('two'));
    t.browser.closeDialog();
    expect(t.browser.dialogOpen).toBe(false);
    expect(t.session.scanning).toBe(false);

    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await done;
    expect(t.session.catalog?.catalogId).toBe('c1');
    expect(t.session.chosenFolder?.name).toBe('one');
    expect(t.server.last('catalogs/').path).toBe('catalogs/c2');
  });

  it('lets a creation finish after Escape', async () => {
    const t = makePage();
    void t.browser.openDialog();
    const done = t.session.chooseFolder(dir('two'));
    t.browser.escapeDialog();
    expect(t.browser.dialogOpen).toBe(false);
    expect(t.session.scanning).toBe(true);
    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await done;
    expect(t.session.catalog?.catalogId).toBe('c2');
    expect(t.session.scanning).toBe(false);
  });

  it('reports a refused creation in the dialog and the notice, keeping the slideshow', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    const view = t.session.view;
    void t.browser.openDialog();
    const done = t.session.chooseFolder(dir('big'));
    const message = 'Folder exceeds the scan limit. Choose a narrower folder or disable subfolders.';
    t.server.last('catalogs').reply.reject(new ApiRequestError('scanLimit', message));
    await done;
    expect(t.browser.dialogError).toBe(message);
    expect(t.notice.text).toBe(message);
    expect(t.session.scanning).toBe(false);
    expect(t.browser.dialogOpen).toBe(true);
    expect(t.session.catalog?.catalogId).toBe('c1');
    expect(t.session.view).toBe(view);
  });

  it('ignores the failure of an abandoned creation', async () => {
    const t = makePage();
    const done = t.session.chooseFolder(dir('two'));
    t.browser.closeDialog();
    t.server.last('catalogs').reply.reject(new TypeError('Failed to fetch'));
    await done;
    expect(t.browser.dialogError).toBe('');
    expect(t.notice.text).toBe('');
    expect(t.session.scanning).toBe(false);
  });

  it('refreshes the chosen folder with the current subfolder setting', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.settings.setRecursive(true);
    void t.session.refreshFolder();
    expect(t.server.last('catalogs').options?.body).toBe('{"directoryId":"dir-one","recursive":true}');
  });

  it('stops the old player’s timer at the switch', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.play();
    expect(vi.getTimerCount()).toBe(3); // heartbeat, watchdog, and the pointer's rest
    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    expect(vi.getTimerCount()).toBe(1);
  });
});

describe('heartbeat', () => {
  async function withCatalog() {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.play();
    return t;
  }

  it('posts every 60 s while a catalog is open', async () => {
    const t = makePage();
    vi.advanceTimersByTime(HEARTBEAT_MS);
    expect(t.server.calls).toHaveLength(0);
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    vi.advanceTimersByTime(HEARTBEAT_MS);
    expect(t.server.last('catalogs/c1/')).toMatchObject({ path: 'catalogs/c1/heartbeat', options: { method: 'POST' } });
  });

  it('drops the catalog when the server refuses', async () => {
    const t = await withCatalog();
    const heartbeat = t.session.heartbeat();
    t.server
      .last('catalogs/c1/')
      .reply.reject(new ApiRequestError('notFound', 'Slideshow expired. Choose the folder again.'));
    await heartbeat;
    expect(t.session.catalog).toBeNull();
    expect(t.notice.text).toBe(SESSION_EXPIRED);
    expect(t.session.chosenFolder?.name).toBe('one');
    expect(t.session.view.item).toBeUndefined();
    expect(vi.getTimerCount()).toBe(1); // only the heartbeat itself
    expect(counterText(t.session.view, t.session.catalog)).toBe('0 / 0');
  });

  it('keeps the catalog and pauses when no reply comes', async () => {
    const t = await withCatalog();
    const heartbeat = t.session.heartbeat();
    t.server.last('catalogs/c1/').reply.reject(new TypeError('Failed to fetch'));
    await heartbeat;
    expect(t.session.catalog?.catalogId).toBe('c1');
    expect(t.notice.text).toBe('Failed to fetch');
    expect(t.session.view.playing).toBe(false);
  });

  it('ignores a failure for a catalog that was replaced meanwhile', async () => {
    const t = await withCatalog();
    const heartbeat = t.session.heartbeat();
    const sent = t.server.last('catalogs/c1/');
    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    t.session.play();
    sent.reply.reject(new ApiRequestError('notFound', 'Slideshow expired. Choose the folder again.'));
    await heartbeat;
    expect(t.session.catalog?.catalogId).toBe('c2');
    expect(t.session.view.playing).toBe(true);
    expect(t.notice.text).toBe('');
  });
});

describe('preloading', () => {
  it('preloads the picture that next will show, also after going back', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    expect(t.session.preloadUrl).toBe('/media/c1/id-b.jpg');
    t.session.next();
    t.session.next();
    expect(t.session.preloadUrl).toBe('/media/c1/id-a.jpg');
    t.session.previous();
    expect(t.session.preloadUrl).toBe('/media/c1/id-c.jpg');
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
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.mp4', 'c.jpg']));
    expect(t.session.preloadUrl).toBe('');
    t.session.next();
    expect(t.session.preloadUrl).toBe('/media/c1/id-c.jpg');
    expect(t.images).toHaveLength(1);
  });

  it('releases the preload and deletes the catalog at teardown', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.play();
    t.page.teardown();
    expect(t.images[0].removeAttribute).toHaveBeenCalledWith('src');
    expect(vi.getTimerCount()).toBe(0);
    expect(t.server.last('catalogs/')).toMatchObject({ path: 'catalogs/c1', options: { method: 'DELETE' } });
  });
});

describe('the view of the player', () => {
  it('is taken afresh on every change of the player', async () => {
    const t = makePage();
    const before = t.session.view;
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    const chosen = t.session.view;
    expect(chosen).not.toBe(before);
    expect(chosen).toMatchObject({ index: 0, playing: false });
    t.session.play();
    expect(t.session.view).not.toBe(chosen);
    expect(t.session.view.playing).toBe(true);
  });

  it('hears nothing from a view of the player it replaced', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    const old = t.session.reports();
    await choose(t, dir('two'), catalog('c2', ['x.jpg', 'y.jpg']));
    const view = t.session.view;
    old.play();
    old.fail('image');
    expect(old.current()).toBe(false);
    expect(t.session.view).toBe(view);
    expect(t.session.view).toMatchObject({ playing: false, error: '' });
  });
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
    const t = makePage(stored(saved('/photos/two'), saved('/photos/one')));
    expect(t.session.resumePlace?.path).toBe('/photos/two');
    expect(t.server.calls).toHaveLength(0);
  });

  it('saves the folder and the item shown, once per item, and leaves the preferences alone', async () => {
    const t = makePage();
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
    t.session.next();
    t.session.togglePlay();
    t.session.togglePlay();
    expect(t.show()?.places[0]).toMatchObject({ item: 'b.mp4', kind: 'video', position: 1 });
    expect(t.session.resumePlace?.item).toBe('b.mp4');

    await choose(t, dir('two'), catalog('c2', ['x.jpg']));
    expect(t.show()?.places.map((p) => p.path)).toEqual(['/photos/two', '/photos/one']);
    expect(t.saved()).toEqual([]);
  });

  it('keeps the subfolder choice the catalog was made with, not the switch as it is now', async () => {
    const t = makePage();
    t.settings.setRecursive(true);
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.settings.setRecursive(false);
    t.session.next();
    expect(t.show()?.places).toEqual([expect.objectContaining({ recursive: true, position: 1 })]);
  });

  it('resumes as the dialog would choose: the path listed afresh, the saved choice, the saved item, playing', async () => {
    const t = makePage(stored(saved('/photos/two', { recursive: true, item: 'c.jpg', position: 0 })));
    const done = t.session.resume();
    expect(t.session.scanning).toBe(true);
    expect(t.server.calls[0].path).toBe('directories?path=%2Fphotos%2Ftwo');
    t.server.calls[0].reply.resolve(listing('two'));
    await settle();
    const create = t.server.last('catalogs');
    expect(create.options?.body).toBe('{"directoryId":"dir-two","recursive":true}');
    create.reply.resolve(catalog('c9', ['a.jpg', 'b.jpg', 'c.jpg']));
    await done;

    expect(t.session.scanning).toBe(false);
    expect(t.notice.text).toBe('');
    expect(t.settings.recursive).toBe(true);
    expect(JSON.parse(t.saved().at(-1)!)).toMatchObject({ recursive: true });
    expect(t.session.chosenFolder?.path).toBe('/photos/two');
    expect(t.session.view).toMatchObject({ index: 2, playing: true });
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
    const t = makePage(stored(saved('/photos/two'), saved('/photos/one')));
    const done = t.session.resume();
    if (step === 'listing') {
      t.server.calls[0].reply.reject(failure);
    } else {
      t.server.calls[0].reply.resolve(listing('two'));
      await settle();
      t.server.last('catalogs').reply.reject(failure);
    }
    await done;
    expect(t.notice.text).toBe((failure as Error).message);
    expect(t.session.scanning).toBe(false);
    expect(t.session.catalog).toBeNull();
    expect(t.session.resumePlace?.path).toBe(dropped ? '/photos/one' : '/photos/two');
    expect(t.show()?.places).toHaveLength(dropped ? 1 : 2);
  });

  it('asks once however often the button is pressed', () => {
    const t = makePage(stored(saved('/photos/two')));
    void t.session.resume();
    void t.session.resume();
    expect(t.server.calls).toHaveLength(1);
  });
});

describe('the page going away and coming back', () => {
  const deletions = (t: TestPage) => t.server.calls.filter((c) => c.options?.method === 'DELETE');

  it('deletes its catalog by a request that outlives the page, only when it goes for good', async () => {
    const t = makePage();
    t.page.pageHidden(false);
    expect(t.server.calls).toHaveLength(0);
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));

    t.page.pageHidden(true); // into the back/forward cache: it may come back
    expect(deletions(t)).toHaveLength(0);
    t.page.pageHidden(false);
    expect(deletions(t)).toMatchObject([{ path: 'catalogs/c1', options: { method: 'DELETE', keepalive: true } }]);
  });

  it('back from the cache, asks at once, and starts over as after an expiry when the catalog is gone', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.play();
    const sent = t.server.calls.length;
    t.page.pageShown(false); // a page loaded afresh has nothing to ask
    expect(t.server.calls).toHaveLength(sent);

    t.page.pageShown(true);
    t.server.last('catalogs/c1/').reply.reject(new ApiRequestError('notFound', 'Slideshow expired.'));
    await settle();
    expect(t.notice.text).toBe(SESSION_EXPIRED);
    expect(t.session.catalog).toBeNull();
    expect(t.session.view.item).toBeUndefined();
    // "Refresh folder" can rebuild it.
    expect(t.session.chosenFolder?.name).toBe('one');
    expect(t.session.scanning).toBe(false);
  });

  it('back from the cache with its catalog still held, goes on where it was', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.next();
    t.page.pageShown(true);
    t.server.last('catalogs/c1/').reply.resolve(undefined);
    await settle();
    expect(t.session.catalog?.catalogId).toBe('c1');
    expect(t.session.view.index).toBe(1);
    expect(t.notice.text).toBe('');
  });
});
