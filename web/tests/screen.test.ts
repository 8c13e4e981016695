import { describe, expect, it, vi } from 'vitest';
import { mediaUrl } from '../src/api/client';
import { ApiRequestError } from '../src/api/request';
import { POINTER_IDLE_MS } from '../src/model/pointer-idle';
import { browserLock, catalog, choose, dir, makePage, settle, useFakeTimers } from './fakes';

useFakeTimers();

describe('screen wake lock', () => {
  function withLock() {
    const lock = browserLock(true);
    return { ...makePage({ wakeLock: lock.request }), lock };
  }

  it('is taken when playback starts and again when it resumes', async () => {
    const t = withLock();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    expect(t.lock.request).not.toHaveBeenCalled();
    t.session.togglePlay();
    await settle();
    expect(t.lock.held()).toBe(1);
    t.session.next();
    t.session.togglePlay();
    expect(t.lock.held()).toBe(0);
    t.session.togglePlay();
    await settle();
    expect(t.lock.request).toHaveBeenCalledTimes(2);
    expect(t.lock.held()).toBe(1);
  });

  it.each<[string, (t: ReturnType<typeof withLock>) => Promise<void> | void]>([
    ['the page is hidden', (t) => t.page.visibilityChanged(true)],
    ['every item failed', (t) => t.session.reports().fail('image')],
    [
      'the catalog is lost',
      async (t) => {
        const beat = t.session.heartbeat();
        t.server.last('catalogs/c1/').reply.reject(new ApiRequestError('notFound', 'Slideshow expired.'));
        await beat;
      },
    ],
    ['the page goes away', (t) => t.page.teardown()],
  ])('is given back when %s', async (_label, act) => {
    const t = withLock();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.session.togglePlay();
    await settle();
    expect(t.lock.held()).toBe(1);
    await act(t);
    expect(t.lock.held()).toBe(0);
  });
});

describe('pointer', () => {
  it('hides over a playing show after 3 s at rest and comes back with any movement', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.togglePlay();
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    expect(t.screen.pointerHidden).toBe(true);
    t.screen.pointerMoved(10, 10);
    expect(t.screen.pointerHidden).toBe(false);
    vi.advanceTimersByTime(POINTER_IDLE_MS);
    t.screen.userActed();
    expect(t.screen.pointerHidden).toBe(false);
    t.session.togglePlay();
    vi.advanceTimersByTime(10 * POINTER_IDLE_MS);
    expect(t.screen.pointerHidden).toBe(false);
  });
});

describe('fade', () => {
  const items = ['a.jpg', 'b.jpg', 'c.mp4', 'd.jpg', 'e.jpg'];
  const url = (name: string) => mediaUrl('c1', 'id-' + name);

  async function show(fade: boolean, reducedMotion = false) {
    const t = makePage();
    t.settings.setFade(fade);
    t.screen.setReducedMotion(reducedMotion);
    await choose(t, dir('one'), catalog('c1', items));
    const load = () => t.session.reports().loaded();
    return { ...t, load };
  }

  it('fades a picture in over the loaded picture before it, until it is done', async () => {
    const t = await show(true);
    expect(t.screen.fadeFrom).toBe('');
    t.load();
    t.session.next();
    expect(t.screen.fadeFrom).toBe(url('a.jpg'));
    t.screen.fadeDone(t.session.view.generation - 1);
    expect(t.screen.fadeFrom).toBe(url('a.jpg'));
    t.screen.fadeDone(t.session.view.generation);
    expect(t.screen.fadeFrom).toBe('');
    expect(t.show()?.fade).toBe(true);
    expect(t.saved()).toEqual([]);
  });

  it('never fades to or from a video, from a picture still loading, or into an error', async () => {
    const t = await show(true);
    t.session.next(); // b, over a picture that never loaded
    expect(t.screen.fadeFrom).toBe('');
    t.load();
    t.session.next(); // the video
    expect(t.screen.fadeFrom).toBe('');
    t.session.reports().progress();
    t.session.next(); // d, after the video
    expect(t.screen.fadeFrom).toBe('');
    t.load();
    t.session.next(); // e, which fails
    expect(t.screen.fadeFrom).toBe(url('d.jpg'));
    t.session.reports().fail('image');
    expect(t.screen.fadeFrom).toBe('');
  });

  it('does not fade from the picture of another catalog', async () => {
    const t = await show(true);
    t.load();
    await choose(t, dir('one'), catalog('c2', items));
    expect(t.screen.fadeFrom).toBe('');
  });

  it.each([
    ['switched off', false, false],
    ['with reduced motion', true, true],
  ])('never fades %s', async (_label, fade, reduced) => {
    const t = await show(fade, reduced);
    t.load();
    t.session.next();
    expect(t.screen.fadeFrom).toBe('');
  });
});
