// Entry: builds the page's shared instances and mounts it.
import { mount } from 'svelte';
import Root from './Root.svelte';
import ErrorView from './ErrorView.svelte';
import { ApiClient } from './api/client';
import { createApi } from './api/request';
import { initialPageState, PageController } from './model/page';
import { Player } from './model/player';
import type { LocalStore } from './model/storage';
import { systemTimers } from './model/timers';
import { ReactivePageState } from './state.svelte';
import './app.css';

// Reaching localStorage itself can throw when storage is disabled; readers handle that.
const storage: LocalStore = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
};

const target = document.getElementById('app')!;
try {
  const state = new ReactivePageState(initialPageState(new Player([])));
  const page = new PageController(state, {
    server: new ApiClient(createApi((input, init) => fetch(input, init))),
    storage,
    timers: systemTimers,
    makeImage: (url) => {
      const image = new Image();
      image.decoding = 'async';
      image.src = url;
      return image;
    },
    wakeLock: 'wakeLock' in navigator ? () => navigator.wakeLock.request('screen') : null,
    fullscreen: {
      active: () => Boolean(document.fullscreenElement),
      enter: () => document.documentElement.requestFullscreen(),
      exit: () => document.exitFullscreen(),
    },
  });
  mount(Root, { target, props: { page } });
} catch (failure) {
  target.replaceChildren();
  mount(ErrorView, {
    target,
    props: { status: 500, message: failure instanceof Error ? failure.message : String(failure) },
  });
}
