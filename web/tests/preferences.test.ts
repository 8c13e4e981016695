import { describe, expect, it } from 'vitest';
import { DEFAULT_PREFERENCES, PREFERENCES_KEY, readPreferences, savePreferences } from '../src/model/preferences';
import { memoryStore, refusingStore } from './fakes';

const store = (value: string | null) => memoryStore(value === null ? {} : { [PREFERENCES_KEY]: value }).store;

const D = DEFAULT_PREFERENCES;

describe('readPreferences', () => {
  it.each([
    ['absent', null, D],
    ['not JSON', '{recursive: true', D],
    ['JSON null', 'null', D],
    ['a JSON number', '7', D],
    [
      'all set',
      '{"recursive":true,"shuffle":true,"muted":false,"interval":12.5}',
      { recursive: true, shuffle: true, muted: false, interval: 12.5 },
    ],
    ['falsy look-alikes', '{"muted":0,"interval":0}', { ...D, muted: true, interval: 5 }],
    ['truthy look-alikes', '{"recursive":"true","shuffle":1,"muted":"false"}', D],
    ['interval as text', '{"interval":"10"}', D],
    ['interval 1', '{"interval":1}', { ...D, interval: 1 }],
    ['interval 3600', '{"interval":3600}', { ...D, interval: 3600 }],
    ['interval 3600.5', '{"interval":3600.5}', D],
    ['interval 0.99', '{"interval":0.99}', D],
    ['interval overflowing to Infinity', '{"interval":1e999}', D],
    ['muted false only', '{"muted":false}', { ...D, muted: false }],
  ])('%s', (_label, stored, expected) => {
    expect(readPreferences(store(stored))).toEqual(expected);
  });

  it('keeps the defaults when storage cannot be read', () => {
    expect(readPreferences(refusingStore('read'))).toEqual(D);
  });
});

describe('savePreferences', () => {
  it('writes all four members in order', () => {
    const target = memoryStore();
    savePreferences(target.store, { interval: 2.5, muted: false, shuffle: true, recursive: false });
    expect(target.log).toEqual([[PREFERENCES_KEY, '{"recursive":false,"shuffle":true,"muted":false,"interval":2.5}']]);
  });

  it('ignores a storage that refuses to write', () => {
    expect(() => savePreferences(refusingStore('write'), { ...D })).not.toThrow();
  });
});
