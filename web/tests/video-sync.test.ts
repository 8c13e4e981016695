import { describe, expect, it, vi } from 'vitest';
import { VideoSync } from '../src/model/video-sync';
import { deferred } from './fakes';

function refusal(name: string): Error {
  const error = new Error('refused');
  error.name = name;
  return error;
}

function setup() {
  const blocked = vi.fn();
  const failed = vi.fn();
  return { blocked, failed, sync: new VideoSync(blocked, failed) };
}

describe('VideoSync', () => {
  it.each([
    ['NotAllowedError', 'blocked'],
    ['NotSupportedError', 'failed'],
    ['Error', 'failed'],
    ['AbortError', 'none'],
  ])('reports a refusal named %s as %s', async (name, outcome) => {
    const { blocked, failed, sync } = setup();
    await sync.sync({ play: () => Promise.reject(refusal(name)), pause: vi.fn() }, true);
    expect(blocked).toHaveBeenCalledTimes(outcome === 'blocked' ? 1 : 0);
    expect(failed).toHaveBeenCalledTimes(outcome === 'failed' ? 1 : 0);
  });

  it('treats a play() that throws at once like a refusal', async () => {
    const { failed, sync } = setup();
    await sync.sync(
      {
        play: () => {
          throw refusal('NotSupportedError');
        },
        pause: vi.fn(),
      },
      true,
    );
    expect(failed).toHaveBeenCalledOnce();
  });

  it.each([
    ['a newer play request', (sync: VideoSync) => void sync.sync({ play: () => Promise.resolve(), pause() {} }, true)],
    ['a pause request', (sync: VideoSync) => void sync.sync({ play: () => Promise.resolve(), pause() {} }, false)],
    ['teardown', (sync: VideoSync) => sync.destroy()],
  ])('ignores a refusal overtaken by %s', async (_label, overtake) => {
    const { blocked, failed, sync } = setup();
    const attempt = deferred<void>();
    const first = sync.sync({ play: () => attempt.promise, pause: vi.fn() }, true);
    overtake(sync);
    attempt.reject(refusal('NotAllowedError'));
    await first;
    expect(blocked).not.toHaveBeenCalled();
    expect(failed).not.toHaveBeenCalled();
  });

  it('pauses the video when play is not wanted', async () => {
    const { sync } = setup();
    const video = { play: vi.fn(), pause: vi.fn() };
    await sync.sync(video, false);
    expect(video.pause).toHaveBeenCalledOnce();
    expect(video.play).not.toHaveBeenCalled();
    expect(sync.wantsPlay).toBe(false);
  });
});
