import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../src/api/request';
import { catalog, choose, dir, listing, makePage, useFakeTimers } from './fakes';

useFakeTimers();

describe('browse', () => {
  it('shows only the latest listing, and stays busy until that one answers', async () => {
    const t = makePage();
    const first = t.browser.browseFolder('dir-a');
    const second = t.browser.browseFolder('dir-b');
    const [callA, callB] = t.server.calls;
    expect(callA.path).toBe('directories?directoryId=dir-a');

    callB.reply.resolve(listing('b'));
    await second;
    expect(t.browser.listing?.current.name).toBe('b');
    expect(t.browser.listingBusy).toBe(false);

    callA.reply.resolve(listing('a'));
    await first;
    expect(t.browser.listing?.current.name).toBe('b');
    expect(t.browser.pathText).toBe('/photos/b');
  });

  it('keeps the busy flag while the latest request is still out', async () => {
    const t = makePage();
    const first = t.browser.openDialog(true);
    void t.browser.browseFolder('dir-b');
    t.server.calls[0].reply.reject(new ApiRequestError('notFound', 'Unknown directory. Choose the folder again.'));
    await first;
    expect(t.browser.listingBusy).toBe(true);
    expect(t.browser.dialogError).toBe('');
  });

  it('shows a failure in the dialog and keeps the last good listing', async () => {
    const t = makePage();
    const ok = t.browser.openDialog(true);
    t.server.calls[0].reply.resolve(listing('a'));
    await ok;
    t.browser.pathText = 'relative/path';
    const bad = t.browser.submitPath();
    expect(t.server.calls[1].path).toBe('directories?path=relative%2Fpath');
    t.server.calls[1].reply.reject(new ApiRequestError('directoryUnavailable', 'Cannot access this folder.'));
    await bad;
    expect(t.browser.dialogError).toBe('Cannot access this folder.');
    expect(t.browser.listingBusy).toBe(false);
    expect(t.browser.listing?.current.name).toBe('a');
  });

  it.each([
    ['the header button, before any choice', false, false, 'directories'],
    ['the header button, after a choice', false, true, 'directories?directoryId=dir-pics'],
    ['the empty stage button', true, true, 'directories'],
  ])('opening from %s', async (_label, fromStage, chosen, path) => {
    const t = makePage();
    if (chosen) await choose(t, dir('pics'), catalog('c1', ['a.jpg']));
    void t.browser.openDialog(fromStage);
    expect(t.browser.dialogOpen).toBe(true);
    expect(t.server.calls.at(-1)!.path).toBe(path);
  });
});

describe('choosing', () => {
  it('chooses the folder listed now, and clears its error when it starts', async () => {
    const t = makePage();
    const open = t.browser.openDialog();
    t.server.calls[0].reply.resolve(listing('a'));
    await open;
    const gone = t.browser.browseFolder('dir-gone');
    t.server.calls[1].reply.reject(new ApiRequestError('notFound', 'Unknown directory. Choose the folder again.'));
    await gone;
    expect(t.browser.dialogError).toBe('Unknown directory. Choose the folder again.');

    const done = t.browser.chooseListed();
    expect(t.browser.dialogError).toBe('');
    expect(t.browser.scanning).toBe(true);
    t.server.last('catalogs').reply.resolve(catalog('c1', ['x.jpg']));
    await done;
    expect(t.server.last('catalogs').options?.body).toBe('{"directoryId":"dir-a","recursive":false}');
    expect(t.browser.dialogOpen).toBe(false);
    expect(t.session.chosenFolder?.name).toBe('a');
  });
});
