import { describe, expect, it } from 'vitest';
import { ScreenWake } from '../src/model/wake-lock';
import { browserLock, settle } from './fakes';

describe('ScreenWake', () => {
  it('takes the lock when wanted, gives it back when not, and takes it again', async () => {
    const lock = browserLock();
    const wake = new ScreenWake(lock.request);
    wake.want(true);
    wake.want(true);
    expect(lock.requests).toHaveLength(1);
    lock.grant();
    await settle();
    expect(wake.held).toBe(true);

    wake.want(false);
    expect(lock.sentinels[0].release).toHaveBeenCalledOnce();
    expect(wake.held).toBe(false);

    wake.want(true);
    lock.grant();
    await settle();
    expect(lock.requests).toHaveLength(2);
    expect(wake.held).toBe(true);
  });

  it('gives back a lock that arrives after the wish has gone', async () => {
    const lock = browserLock();
    const wake = new ScreenWake(lock.request);
    wake.want(true);
    wake.want(false);
    lock.grant();
    await settle();
    expect(lock.sentinels[0].release).toHaveBeenCalledOnce();
    expect(wake.held).toBe(false);
  });

  it('asks once when the wish comes back while a request is out', async () => {
    const lock = browserLock();
    const wake = new ScreenWake(lock.request);
    wake.want(true);
    wake.want(false);
    wake.want(true);
    lock.grant();
    await settle();
    expect(lock.requests).toHaveLength(1);
    expect(wake.held).toBe(true);
  });

  it('takes no notice of a refusal, and asks again at the next wish', async () => {
    const lock = browserLock();
    const wake = new ScreenWake(lock.request);
    wake.want(true);
    lock.requests[0].reject(new DOMException('denied', 'NotAllowedError'));
    await settle();
    expect(wake.held).toBe(false);
    wake.want(false);
    wake.want(true);
    expect(lock.requests).toHaveLength(2);
  });

  it('forgets a lock the browser took back by itself', async () => {
    const lock = browserLock();
    const wake = new ScreenWake(lock.request);
    wake.want(true);
    lock.grant();
    await settle();
    lock.sentinels[0].fire();
    expect(wake.held).toBe(false);
    wake.want(false);
    expect(lock.sentinels[0].release).not.toHaveBeenCalled();
  });

  it('does nothing in a browser without the feature', () => {
    const wake = new ScreenWake(null);
    expect(() => {
      wake.want(true);
      wake.want(false);
    }).not.toThrow();
    expect(wake.held).toBe(false);
  });
});
