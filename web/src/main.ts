// Entry: builds the page's shared instances, the owners and the controller, and mounts it.
import { mount } from 'svelte';
import Root from './Root.svelte';
import ErrorView from './ErrorView.svelte';
import { ApiClient } from './api/client';
import { createApi } from './api/request';
import { RememberedShow } from './model/show-memory';
import type { LocalStore } from './model/storage';
import { systemTimers } from './model/timers';
import { FolderBrowser } from './owners/folder-browser.svelte';
import { ItemInfo } from './owners/item-info.svelte';
import { Notice } from './owners/notice.svelte';
import { PageController } from './owners/page';
import { Screen } from './owners/screen.svelte';
import { Settings } from './owners/settings.svelte';
import { ShowSession } from './owners/show-session.svelte';
import './app.css';

// Reaching localStorage itself can throw when storage is disabled; readers handle that.
const storage: LocalStore = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
};

const target = document.getElementById('app')!;
try {
  const server = new ApiClient(createApi((input, init) => fetch(input, init)));
  const notice = new Notice();
  const remembered = new RememberedShow(storage);
  const settings = new Settings(storage, remembered);
  const screen = new Screen({
    timers: systemTimers,
    settings,
    notice,
    wakeLock: 'wakeLock' in navigator ? () => navigator.wakeLock.request('screen') : null,
    fullscreen: {
      active: () => Boolean(document.fullscreenElement),
      enter: () => document.documentElement.requestFullscreen(),
      exit: () => document.exitFullscreen(),
    },
  });
  const session = new ShowSession({
    server,
    timers: systemTimers,
    settings,
    remembered,
    notice,
    makeImage: (url) => {
      const image = new Image();
      image.decoding = 'async';
      image.src = url;
      return image;
    },
  });
  const browser = new FolderBrowser(server, session);
  const info = new ItemInfo({ server, session });
  const page = new PageController({ notice, settings, screen, session, browser, info });
  mount(Root, { target, props: { page } });
} catch (failure) {
  target.replaceChildren();
  mount(ErrorView, {
    target,
    props: { status: 500, message: failure instanceof Error ? failure.message : String(failure) },
  });
}
