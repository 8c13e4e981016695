import { describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY } from '../src/model/preferences';
import { INTERVAL_ERROR } from '../src/owners/settings.svelte';
import { catalog, choose, dir, makePage, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

/** Plays the first of two loaded pictures: it must stay exactly `seconds`. */
async function expectPictureTime(t: TestPage, seconds: number): Promise<void> {
  await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
  t.session.reports().loaded();
  t.session.play();
  vi.advanceTimersByTime(seconds * 1000 - 1);
  expect(t.session.view.index).toBe(0);
  vi.advanceTimersByTime(1);
  expect(t.session.view.index).toBe(1);
}

describe('settings', () => {
  it.each(['0', '', '  ', '4000', 'abc', '-3'])('refuses the interval text %j', async (text) => {
    const t = makePage();
    t.settings.setIntervalText('7');
    t.settings.setIntervalText(text);
    expect(t.settings).toMatchObject({ intervalError: INTERVAL_ERROR, intervalSeconds: 7, intervalText: text });
    expect(t.saved()).toHaveLength(1);
    await expectPictureTime(t, 7);
  });

  it('takes a fractional interval and saves it', async () => {
    const t = makePage();
    t.settings.setIntervalText('0');
    t.settings.setIntervalText('2.5');
    expect(t.settings).toMatchObject({ intervalError: '', intervalSeconds: 2.5 });
    expect(JSON.parse(t.saved().at(-1)!)).toMatchObject({ interval: 2.5 });
    await expectPictureTime(t, 2.5);
  });

  it('gives a new interval to the picture on screen at once', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg']));
    t.session.reports().loaded();
    t.session.play();
    vi.advanceTimersByTime(4000);
    t.settings.setIntervalText('2');
    vi.advanceTimersByTime(1999);
    expect(t.session.view.index).toBe(0);
    vi.advanceTimersByTime(1);
    expect(t.session.view.index).toBe(1);
  });

  it('saves every switch with the other settings', async () => {
    const t = makePage();
    const names = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg', 'f.jpg'];
    await choose(t, dir('one'), catalog('c1', names));
    t.settings.setShuffle(true);
    t.settings.setSound(true);
    t.settings.setRecursive(true);
    expect(t.saved()).toEqual([
      '{"recursive":false,"shuffle":true,"muted":true,"interval":5}',
      '{"recursive":false,"shuffle":true,"muted":false,"interval":5}',
      '{"recursive":true,"shuffle":true,"muted":false,"interval":5}',
    ]);
    // The show follows the shuffle at once: the rest of the cycle is no longer in order.
    const shown: string[] = [];
    for (let i = 0; i < names.length - 1; i++) {
      t.session.next();
      shown.push(t.session.view.item!.name);
    }
    expect([...shown].sort()).toEqual(names.slice(1));
    expect(shown).not.toEqual(names.slice(1));
  });

  it('starts with the stored preferences', async () => {
    const t = makePage({ preferences: '{"recursive":true,"shuffle":true,"muted":false,"interval":9}' });
    expect(t.settings).toMatchObject({
      recursive: true,
      shuffle: true,
      muted: false,
      intervalSeconds: 9,
      intervalText: '9',
    });
    expect(PREFERENCES_KEY).toBe('orvessa-preferences');
    await expectPictureTime(t, 9);
  });

  it('keeps the fade switch with the remembered show, not with the preferences', () => {
    const t = makePage({ show: '{"fade":true,"places":[]}' });
    expect(t.settings.fade).toBe(true);
    t.settings.setFade(false);
    expect(t.show()).toEqual({ fade: false, order: 'name', places: [], autoplay: false });
    expect(t.saved()).toEqual([]);
  });

  it('keeps "Play when a folder is chosen" with the remembered show, off unless stored as true', () => {
    expect(makePage({ show: '{"autoplay":"yes"}' }).settings.autoplay).toBe(false);
    const t = makePage({ show: '{"autoplay":true,"places":[]}' });
    expect(t.settings.autoplay).toBe(true);
    t.settings.setAutoplay(false);
    expect(t.show()).toMatchObject({ autoplay: false });
    t.settings.setAutoplay(true);
    expect(t.show()).toMatchObject({ autoplay: true });
    expect(t.saved()).toEqual([]);
  });
});
