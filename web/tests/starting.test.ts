import { describe, expect, it } from 'vitest';
import type { KeyPress } from '../src/model/keys';
import { captionName, NO_ITEM_VIEW } from '../src/model/player-view';
import { subfolderWords } from '../src/model/empty-folder';
import { catalog, dir, listing, makePage, settle, useFakeTimers, type TestPage } from './fakes';

useFakeTimers();

/** Lists `name` with `children` in the open dialog and selects it; resolves once the show switched. */
async function selectInDialog(t: TestPage, name: string, children: string[], items: string[]): Promise<void> {
  const opened = t.browser.openDialog();
  t.server.last('directories').reply.resolve(listing(name, children));
  await opened;
  const done = t.browser.chooseListed();
  t.server.last('catalogs').reply.resolve(catalog('c-' + name, items));
  await done;
}

describe('playing when a folder is chosen', () => {
  it.each([
    [false, false],
    [true, true],
  ])('with the switch %s, a folder chosen in the dialog plays: %s', async (autoplay, playing) => {
    const t = makePage({ show: JSON.stringify({ autoplay }) });
    await selectInDialog(t, 'one', [], ['a.jpg', 'b.jpg']);
    expect(t.session.view).toMatchObject({ index: 0, playing });
  });

  it('leaves a refreshed folder paused, whatever the switch', async () => {
    const t = makePage({ show: '{"autoplay":true}' });
    await selectInDialog(t, 'one', [], ['a.jpg']);
    t.session.pause();
    const done = t.session.refreshFolder();
    t.server.last('catalogs').reply.resolve(catalog('c2', ['a.jpg']));
    await done;
    expect(t.session.view.playing).toBe(false);
  });
});

describe('a folder whose media are all in subfolders', () => {
  it('counts the subfolders left out, from the listing it was chosen in', async () => {
    const t = makePage();
    await selectInDialog(t, 'trips', ['2019', '2020', '2021'], []);
    expect(t.session.subfoldersLeftOut).toBe(3);
    expect(subfolderWords(t.session.subfoldersLeftOut)).toBe('It has 3 subfolders, which were not included.');

    // A refresh of the same folder keeps the count; one with the switch on leaves none out.
    const refresh = t.session.refreshFolder();
    t.server.last('catalogs').reply.resolve(catalog('c2', []));
    await refresh;
    expect(t.session.subfoldersLeftOut).toBe(3);
    t.settings.setRecursive(true);
    const again = t.session.refreshFolder();
    t.server.last('catalogs').reply.resolve(catalog('c3', []));
    await again;
    expect(t.session.subfoldersLeftOut).toBe(0);
  });

  it('offers nothing for a folder without subfolders, or one chosen without its listing', async () => {
    const t = makePage();
    await selectInDialog(t, 'flat', [], []);
    expect(t.session.subfoldersLeftOut).toBe(0);
    const done = t.session.chooseFolder(dir('other'));
    t.server.last('catalogs').reply.resolve(catalog('c2', []));
    await done;
    expect(t.session.subfoldersLeftOut).toBe(0);
  });

  it('"Include subfolders" turns the switch on and opens the folder again with them', async () => {
    const t = makePage();
    await selectInDialog(t, 'trips', ['2019'], []);
    const done = t.session.includeSubfolders();
    expect(t.settings.recursive).toBe(true);
    expect(JSON.parse(t.saved().at(-1)!)).toMatchObject({ recursive: true });
    const create = t.server.last('catalogs');
    expect(create.options?.body).toBe('{"directoryId":"dir-trips","recursive":true}');
    create.reply.resolve(catalog('c2', ['2019/a.jpg']));
    await done;
    expect(t.session.view.item?.name).toBe('2019/a.jpg');
    expect(t.session.subfoldersLeftOut).toBe(0);
    await settle();
    expect(t.server.calls.some((c) => c.path === 'catalogs/c-trips' && c.options?.method === 'DELETE')).toBe(true);
  });

  it.each([
    [1, 'It has 1 subfolder, which was not included.'],
    [12000, 'It has 12,000 subfolders, which were not included.'],
  ])('says %i subfolders', (count, words) => {
    expect(subfolderWords(count)).toBe(words);
  });
});

describe('the caption name', () => {
  const item = { id: 'a', name: 'a.jpg', kind: 'image' as const };
  it.each([
    ['no folder', null, null, undefined, 'No folder selected'],
    ['an empty folder', catalog('c', []), dir('trips'), undefined, 'trips'],
    ['an item', catalog('c', ['a.jpg']), dir('trips'), item, 'a.jpg'],
    ['an expired catalog', null, dir('trips'), undefined, 'No folder selected'],
  ])('%s', (_label, cat, folder, shown, expected) => {
    expect(captionName({ ...NO_ITEM_VIEW, item: shown }, cat, folder)).toBe(expected);
  });
});

describe('the keys panel', () => {
  const question: KeyPress = { code: 'Slash', key: '?', shiftKey: true, altKey: false, ctrlKey: false, metaKey: false };
  const escape: KeyPress = { code: 'Escape', key: 'Escape', altKey: false, ctrlKey: false, metaKey: false };
  const space: KeyPress = { code: 'Space', key: ' ', altKey: false, ctrlKey: false, metaKey: false };

  it('opens with "?", keeps the show\'s keys while open, and closes with "?" or Escape', async () => {
    const t = makePage();
    await selectInDialog(t, 'one', [], ['a.jpg']);
    expect(t.page.handleKey(question, false)).toBe(true);
    expect(t.page.keysPanel.open).toBe(true);
    t.page.handleKey(space, true);
    expect(t.session.view.playing).toBe(false);
    t.page.handleKey(question, true);
    expect(t.page.keysPanel.open).toBe(false);
    t.page.keysPanel.show();
    t.page.handleKey(escape, true);
    expect(t.page.keysPanel.open).toBe(false);
  });
});
