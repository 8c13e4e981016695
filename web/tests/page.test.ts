import { describe, expect, it } from 'vitest';
import type { KeyPress } from '../src/model/keys';
import { FULLSCREEN_UNAVAILABLE } from '../src/owners/screen.svelte';
import { catalog, choose, dir, fakeFullscreen, makePage, settle, useFakeTimers } from './fakes';

useFakeTimers();

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  ...mods,
});

describe('keys', () => {
  it('Space toggles playback and asks to suppress scrolling; Escape only closes', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    expect(t.page.handleKey(press('Space'), false)).toBe(true);
    expect(t.session.view.playing).toBe(true);
    t.page.handleKey(press('Space'), false);
    expect(t.session.view.playing).toBe(false);

    void t.browser.openDialog();
    const scan = t.session.chooseFolder(dir('two'));
    expect(t.page.handleKey(press('Escape'), false)).toBe(false);
    expect(t.browser.dialogOpen).toBe(false);
    expect(t.session.scanning).toBe(true);
    t.server.last('catalogs').reply.resolve(catalog('c2', ['x.jpg']));
    await scan;
  });

  it('steps with the arrows, and leaves every key but Escape to the open dialog', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    t.page.handleKey(press('ArrowRight'), false);
    t.page.handleKey(press('ArrowRight'), false);
    t.page.handleKey(press('ArrowLeft'), false);
    expect(t.session.view.index).toBe(1);
    void t.browser.openDialog();
    expect(t.page.handleKey(press('Space'), false)).toBe(false);
    t.page.handleKey(press('ArrowRight'), false);
    expect(t.session.view).toMatchObject({ index: 1, playing: false });
  });

  it('pauses when the tab is hidden, and does not resume when shown', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.session.play();
    t.page.visibilityChanged(true);
    expect(t.session.view.playing).toBe(false);
    t.page.visibilityChanged(false);
    expect(t.session.view.playing).toBe(false);
  });
});

describe('fullscreen and touch', () => {
  const F = press('KeyF');

  it('F enters and leaves fullscreen once there is something to show', async () => {
    const fullscreen = fakeFullscreen();
    const t = makePage({ fullscreen });
    t.page.handleKey(F, false);
    expect(fullscreen.enter).not.toHaveBeenCalled();
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.handleKey(F, false);
    await settle();
    expect(fullscreen.enter).toHaveBeenCalledOnce();
    t.page.handleKey(F, false);
    await settle();
    expect(fullscreen.exit).toHaveBeenCalledOnce();
  });

  it('says when fullscreen is refused', async () => {
    const t = makePage({ fullscreen: fakeFullscreen(() => Promise.reject(new TypeError('not allowed'))) });
    await choose(t, dir('one'), catalog('c1', ['a.jpg']));
    t.page.handleKey(F, false);
    await settle();
    expect(t.notice.text).toBe(FULLSCREEN_UNAVAILABLE);
    t.page.dismissNotice();
    expect(t.notice.text).toBe('');
  });

  it('steps with a horizontal swipe as with the arrow keys', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    t.page.touchStart(1, 300, 200);
    t.page.touchEnd(1, 100, 210);
    expect(t.session.view.index).toBe(1);
    t.page.touchStart(2, 100, 200);
    t.page.touchEnd(2, 300, 200);
    expect(t.session.view.index).toBe(0);
    t.page.touchStart(3, 300, 100);
    t.page.touchEnd(3, 300, 400);
    expect(t.session.view.index).toBe(0);
  });
});
