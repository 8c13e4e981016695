import { describe, expect, it } from 'vitest';
import type { Catalog } from '../src/api/types';
import { Player } from '../src/model/player';
import { counterText, errorAction, playerView, statusText } from '../src/model/player-view';
import { systemTimers } from '../src/model/timers';
import { pictures } from './fakes';

type Act = (p: Player) => void;
const nothing: Act = () => {};
const TWO = ['a.jpg', 'b.mp4'];

describe('caption and error box', () => {
  it.each<[string, string[] | null, Act, string, string, string | null]>([
    ['no folder', null, nothing, 'Ready when you are', '0 / 0', null],
    ['an empty folder', [], nothing, 'Ready when you are', '0 / 0', null],
    ['paused', TWO, nothing, 'Paused', '1 / 2', null],
    ['loading', TWO, (p) => p.play(), 'Loading', '1 / 2', null],
    ['playing', TWO, (p) => (p.play(), p.loaded(p.generation)), 'Playing', '1 / 2', null],
    ['the second item', TWO, (p) => p.next(), 'Paused', '2 / 2', null],
    ['failed', TWO, (p) => p.fail(p.generation, 'image'), 'Needs attention', '1 / 2', 'skip'],
    ['refused autoplay', TWO, (p) => (p.next(), p.play(), p.blocked(p.generation)), 'Needs attention', '2 / 2', 'play'],
    ['stopped', ['a.jpg'], (p) => p.fail(p.generation, 'image'), 'Playback stopped', '1 / 1', 'retry'],
  ])('%s', (_label, names, act, status, counter, action) => {
    const catalog: Catalog | null = names && { catalogId: 'c1', items: pictures(...names), warnings: [] };
    const player = new Player(catalog?.items ?? [], false, Math.random, systemTimers);
    act(player);
    const view = playerView(player);
    expect(statusText(view)).toBe(status);
    expect(counterText(view, catalog)).toBe(counter);
    expect(view.error ? errorAction(view) : null).toBe(action);
    player.destroy();
  });
});
