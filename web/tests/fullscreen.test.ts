import { describe, expect, it, vi } from 'vitest';
import { CONTROLS_IDLE_MS } from '../src/model/controls-idle';
import { catalog, choose, dir, fakeFullscreen, makePage, settle, useFakeTimers } from './fakes';

useFakeTimers();

async function showOf(names: string[], fullscreen = false) {
  const t = makePage({ fullscreen: fakeFullscreen() });
  await choose(t, dir('one'), catalog('c1', names));
  if (fullscreen) {
    await t.screen.toggleFullscreen();
    expect(t.screen.fullscreenLayout).toBe(true);
  }
  return t;
}

function tap(t: Awaited<ReturnType<typeof showOf>>, across: number, id = 1): void {
  t.page.touchStart(id, across * 1000, 300);
  t.page.touchEnd(id, across * 1000 + 3, 302, across);
}

describe('controls over a fullscreen picture', () => {
  it('are always shown outside fullscreen, and float out 3 s after the last activity of a playing show', async () => {
    const t = await showOf(['a.jpg', 'b.jpg']);
    t.session.togglePlay();
    vi.advanceTimersByTime(2 * CONTROLS_IDLE_MS);
    expect(t.screen.controlsShown).toBe(true);

    await t.screen.toggleFullscreen();
    vi.advanceTimersByTime(CONTROLS_IDLE_MS);
    expect(t.screen.controlsShown).toBe(false);
    // A move event to where the pointer already was comes with layout changes: no activity.
    t.screen.pointerMoved(10, 10);
    vi.advanceTimersByTime(CONTROLS_IDLE_MS);
    t.screen.pointerMoved(10, 10);
    expect(t.screen.controlsShown).toBe(false);
    t.screen.pointerMoved(11, 10);
    expect(t.screen.controlsShown).toBe(true);

    await t.screen.toggleFullscreen();
    expect(t.screen.fullscreenLayout).toBe(false);
    expect(t.screen.controlsShown).toBe(true);
  });

  it.each<[string, (t: Awaited<ReturnType<typeof showOf>>) => void]>([
    ['paused', (t) => t.session.pause()],
    ['a notice shows', (t) => t.notice.show('The folder could not be read.')],
    ['the picture failed', (t) => t.session.reports().fail('image')],
  ])('stay while %s', async (_label, act) => {
    const t = await showOf(['a.jpg', 'b.jpg', 'c.jpg'], true);
    t.session.togglePlay();
    act(t);
    // Less than the two seconds after which a failed picture is skipped.
    vi.advanceTimersByTime(1_900);
    expect(t.screen.controlsShown).toBe(true);
  });

  it('are shown by a key or a click, but a finger on the stage leaves them to its tap', async () => {
    const t = await showOf(['a.jpg', 'b.jpg'], true);
    t.session.togglePlay();
    vi.advanceTimersByTime(CONTROLS_IDLE_MS);
    t.screen.userActed(true);
    expect(t.screen.controlsShown).toBe(false);
    t.screen.userActed();
    expect(t.screen.controlsShown).toBe(true);
  });
});

describe('taps', () => {
  it.each([
    [0.1, 'steps back', 0, false],
    [0.5, 'plays', 1, true],
    [0.9, 'steps forward', 2, false],
  ])('outside fullscreen, a tap %f across the stage %s', async (across, _label, index, playing) => {
    const t = await showOf(['a.jpg', 'b.jpg', 'c.jpg']);
    t.session.next();
    tap(t, across);
    expect(t.session.view).toMatchObject({ index, playing });
  });

  it('in fullscreen show and hide the controls and nothing else', async () => {
    const t = await showOf(['a.jpg', 'b.jpg', 'c.jpg'], true);
    for (const across of [0.1, 0.5, 0.9]) {
      tap(t, across);
      expect(t.screen.controlsShown).toBe(false);
      tap(t, across);
      expect(t.screen.controlsShown).toBe(true);
    }
    expect(t.session.view).toMatchObject({ index: 0, playing: false });
  });

  it('are not read into a swipe', async () => {
    const t = await showOf(['a.jpg', 'b.jpg', 'c.jpg']);
    t.page.touchStart(1, 900, 300);
    t.page.touchEnd(1, 500, 310, 0.5);
    expect(t.session.view).toMatchObject({ index: 1, playing: false });
  });
});

describe('the time a picture has left', () => {
  it('runs while it plays, stands while paused, and starts over with a new interval', async () => {
    const t = await showOf(['a.jpg', 'b.jpg']);
    expect(t.session.pictureTime).toBeNull();
    t.session.reports().loaded();
    expect(t.session.pictureTime).toEqual({ left: 5_000, total: 5_000, running: false });

    t.session.play();
    vi.advanceTimersByTime(2_000);
    t.session.pause();
    expect(t.session.pictureTime).toEqual({ left: 3_000, total: 5_000, running: false });
    vi.advanceTimersByTime(10_000);
    t.session.play();
    expect(t.session.pictureTime).toEqual({ left: 3_000, total: 5_000, running: true });

    t.settings.setIntervalText('8');
    expect(t.session.pictureTime).toEqual({ left: 8_000, total: 8_000, running: true });
    vi.advanceTimersByTime(8_000);
    expect(t.session.view.index).toBe(1);
    expect(t.session.pictureTime).toBeNull();
  });

  it('is not told for a video or a failed picture', async () => {
    const t = await showOf(['a.mp4', 'b.jpg']);
    t.session.play();
    t.session.reports().progress();
    expect(t.session.pictureTime).toBeNull();
    t.session.next();
    t.session.reports().fail('image');
    t.session.reports().loaded();
    expect(t.session.pictureTime).toBeNull();
    await settle();
  });
});
