import { describe, expect, it } from 'vitest';
import { mediaUrl, type ApiClient } from '../src/api/client';
import type { ApiOptions } from '../src/api/request';
import { pendingApi } from './fakes';

describe('ApiClient', () => {
  const signal = new AbortController().signal;
  it.each<[string, (c: ApiClient) => Promise<unknown>, string, ApiOptions | undefined]>([
    ['the start folder', (c) => c.listStart(), 'directories', undefined],
    ['a folder by identifier', (c) => c.listFolder('ab/12'), 'directories?directoryId=ab%2F12', undefined],
    [
      'a typed path',
      (c) => c.listPath('/home/me/Fotos & Filme'),
      'directories?path=%2Fhome%2Fme%2FFotos%20%26%20Filme',
      undefined,
    ],
    ['a relative path, as typed', (c) => c.listPath('Trips'), 'directories?path=Trips', undefined],
    [
      'a new catalog',
      (c) => c.createCatalog('d1', true),
      'catalogs',
      { method: 'POST', body: '{"directoryId":"d1","recursive":true}' },
    ],
    ['a deletion', (c) => c.deleteCatalog('c 1'), 'catalogs/c%201', { method: 'DELETE' }],
    [
      'a deletion that outlives the page',
      (c) => c.deleteCatalog('c1', { keepalive: true }),
      'catalogs/c1',
      { method: 'DELETE', keepalive: true },
    ],
    ['a heartbeat', (c) => c.heartbeat('c?1'), 'catalogs/c%3F1/heartbeat', { method: 'POST' }],
    ['a slice of dates', (c) => c.dates('c/1', 2000, 500), 'catalogs/c%2F1/dates?start=2000&count=500', undefined],
    [
      'a slice of dates that can be stopped',
      (c) => c.dates('c1', 0, 2000, signal),
      'catalogs/c1/dates?start=0&count=2000',
      { signal },
    ],
    ["an item's details", (c) => c.itemDetails('c/1', 'i#2'), 'catalogs/c%2F1/items/i%232', undefined],
  ])('asks for %s', async (_label, request, path, options) => {
    const server = pendingApi();
    void request(server.client);
    expect(server.calls.map((c) => ({ path: c.path, options: c.options }))).toEqual([{ path, options }]);
  });
});

describe('mediaUrl', () => {
  it('percent-encodes both identifiers', () => {
    expect(mediaUrl('ab12', 'cd34')).toBe('/media/ab12/cd34');
    expect(mediaUrl('a/b?c', 'd e#%')).toBe('/media/a%2Fb%3Fc/d%20e%23%25');
  });
});
