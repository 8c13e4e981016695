import { describe, expect, it, vi } from 'vitest';
import { announcement, itemWords } from '../src/model/announce';
import type { KeyPress } from '../src/model/keys';
import { catalog, choose, dir, makePage, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

const press = (code: string): KeyPress => ({ code, altKey: false, ctrlKey: false, metaKey: false });
/** What a screen reader hears; the trailing space only makes a repeat count as new. */
const heard = (t: TestPage) => t.page.announcer.text.trim();

describe('announcement texts', () => {
  it.each([
    [
      'a picture',
      { id: 'p', name: 'Alfama stairs.jpg', kind: 'image' as const },
      2,
      120,
      'Picture 3 of 120, Alfama stairs.jpg',
    ],
    ['a video', { id: 'v', name: 'trip/harbour.mp4', kind: 'video' as const }, 0, 1, 'Video 1 of 1, trip/harbour.mp4'],
    ['past a thousand', { id: 'p', name: 'a.jpg', kind: 'image' as const }, 1233, 5000, 'Picture 1234 of 5000, a.jpg'],
  ])('%s', (_label, item, index, count, expected) => {
    expect(itemWords(item, index, count)).toBe(expected);
  });

  it.each([
    [{ item: 'Picture 1 of 2, a.jpg' }, 'Picture 1 of 2, a.jpg'],
    [{ status: 'playing' as const, item: 'Picture 1 of 2, a.jpg' }, 'Playing. Picture 1 of 2, a.jpg'],
    [{ status: 'paused' as const }, 'Paused'],
    [{ status: 'failed' as const }, 'Needs attention'],
    [{ status: 'stopped' as const }, 'Playback stopped'],
    [{ status: 'none' as const }, ''],
  ])('%j', (parts, expected) => {
    expect(announcement(parts)).toBe(expected);
  });
});

describe('the live region', () => {
  it('tells the item moved to by keys and buttons, and the status the user changed', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.mp4']));
    expect(heard(t)).toBe('Paused. Picture 1 of 3, a.jpg');
    t.page.handleKey(press('ArrowRight'), false);
    expect(heard(t)).toBe('Picture 2 of 3, b.jpg');
    t.session.next();
    expect(heard(t)).toBe('Video 3 of 3, c.mp4');
    t.page.handleKey(press('ArrowLeft'), false);
    expect(heard(t)).toBe('Picture 2 of 3, b.jpg');
    t.page.handleKey(press('Space'), false);
    expect(heard(t)).toBe('Playing');
    t.page.handleKey(press('Space'), false);
    expect(heard(t)).toBe('Paused');
  });

  it('stays silent while the show moves on by itself, and through the skip after a failure', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['a.jpg', 'b.jpg', 'c.jpg']));
    t.session.reports().loaded();
    t.session.play();
    await Promise.resolve();
    const before = t.page.announcer.text;
    vi.advanceTimersByTime(5000);
    await Promise.resolve();
    expect(t.session.view.index).toBe(1);
    expect(t.page.announcer.text).toBe(before);

    // A failure is told, whoever caused it; the skip two seconds later is not.
    t.session.reports().fail('image');
    expect(heard(t)).toBe('Needs attention');
    await Promise.resolve();
    vi.advanceTimersByTime(2000);
    await Promise.resolve();
    expect(t.session.view).toMatchObject({ index: 2, error: '', playing: true });
    expect(heard(t)).toBe('Needs attention');
  });

  it('makes a repeated announcement new text, so that it is heard again', async () => {
    const t = makePage();
    await choose(t, dir('one'), catalog('c1', ['only.jpg']));
    t.session.next();
    const second = t.page.announcer.text;
    expect(second.trim()).toBe('Picture 1 of 1, only.jpg');
    t.session.next();
    expect(t.page.announcer.text).not.toBe(second);
    expect(t.page.announcer.text.trim()).toBe(second.trim());
  });

  it('tells a folder without media as empty', async () => {
    const t = makePage();
    await choose(t, dir('empty'), catalog('c1', []));
    expect(heard(t)).toBe('This folder is empty.');
  });
});
