// The page with a large folder, in Chromium against the real executable: from the click on
// "Select folder" to the first picture shown, the longest main-thread task meanwhile, and the
// server's reply within it. Run through bench/page.sh, which says what the arguments are.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

// Each round runs on every build in turn, so that a machine whose load comes and goes weighs
// on all of them alike.
const builds = [
  ...(process.env.ORVESSA_BEFORE ? [{ label: 'before', bin: process.env.ORVESSA_BEFORE }] : []),
  { label: process.env.ORVESSA_BEFORE ? 'now' : '', bin: process.env.ORVESSA_BIN },
];
const rounds = Number(process.argv[2] ?? 5);
const only = process.argv[3] ?? '';
const profileTo = process.env.ORVESSA_PROFILE ?? '';

// A 64 × 48 JPEG of one colour, 241 bytes: the picture is not what is measured.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgQEBMQExYWFhYWFhoYGhsbGxoaGhobGxsdHR0iIiIdHR0bGx0dICAiIiUmJSMjIiMmJigoKDAwLi44ODpFRVP/xABMAAEBAAAAAAAAAAAAAAAAAAAABQEBAQAAAAAAAAAAAAAAAAAAAAUQAQAAAAAAAAAAAAAAAAAAAAARAQAAAAAAAAAAAAAAAAAAAAD/wAARCAAwAEADASIAAhEAAxEA/9oADAMBAAIRAxEAPwCGArJgAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
);

const CASES = [
  { name: 'flat-20000', label: '20,000 flat', count: 20_000, folders: 0 },
  { name: 'nested-20000', label: '20,000 in 300 folders', count: 20_000, folders: 300 },
  { name: 'flat-100000', label: '100,000 flat', count: 100_000, folders: 0 },
];

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** `count` pictures, flat or spread over `folders` subfolders with names of some length. */
function makeTree(root, count, folders) {
  mkdirSync(root, { recursive: true });
  for (let i = 0; i < count; i++) {
    const name = 'picture-' + String(i).padStart(6, '0') + '.jpg';
    if (folders === 0) {
      writeFileSync(join(root, name), JPEG);
      continue;
    }
    const folder = join(root, 'album ' + String(i % folders).padStart(3, '0'), 'day ' + String(i % 7));
    if (i < folders * 7) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, name), JPEG);
  }
}

/** Reads every folder of the tree once, so that no build meets it cold: the page is measured. */
function warm(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true }))
    if (entry.isDirectory()) warm(join(folder, entry.name));
}

async function startServer(bin, directory) {
  const child = spawn(bin, ['--port', '0', '--directory', directory], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error('the server exited with ' + code)));
  });
  child.stdout.resume();
  const url = /^Orvessa: (http:\/\/\S+)$/.exec(line)?.[1];
  if (!url) throw new Error('unexpected banner ' + line);
  return {
    url,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      await exited;
    },
  };
}

// Runs in the page before its own script: notes the click, the first picture's load and the
// frame after it, and every long task.
function hooks() {
  const bench = { click: 0, loaded: 0, shown: 0, tasks: [] };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener(
    'click',
    (event) => {
      if (event.target instanceof Element && event.target.closest('.dialog-footer .primary, .folder-section .wide')) {
        bench.click = performance.now();
        bench.loaded = 0;
        bench.shown = 0;
      }
    },
    true,
  );
  document.addEventListener(
    'load',
    (event) => {
      if (!bench.click || bench.loaded || !(event.target instanceof HTMLImageElement)) return;
      if (!event.target.matches('.stage img.media')) return;
      bench.loaded = performance.now();
      requestAnimationFrame(() => (bench.shown = performance.now()));
    },
    true,
  );
}

/**
 * Clicks `selector`, waits for the first picture after the click, then a second more for work
 * that trails it, and reads it all: the wall times, and the main thread's CPU time over the
 * whole span (steadier than wall time on a machine shared with other work).
 */
async function measure(page, cdp, selector) {
  const cpu = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const before = await cpu();
  await page.click(selector);
  await page.waitForFunction(() => window.__bench.shown > 0, null, { timeout: 60_000, polling: 20 });
  await page.waitForTimeout(1000);
  const after = await cpu();
  const seen = await page.evaluate(() => {
    const b = window.__bench;
    const reply = performance
      .getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname === '/api/catalogs' && e.startTime >= b.click - 1)
      .at(-1);
    const tasks = b.tasks.filter((t) => t.start + t.duration >= b.click);
    return {
      shown: b.shown - b.click,
      reply: reply ? reply.responseEnd - reply.startTime : NaN,
      longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
    };
  });
  return { ...seen, cpu: after - before };
}

/** One fresh page: the folder chosen in the dialog, then chosen again with Refresh folder. */
async function runRound(context, server, c, tracing) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  await page.goto(server.url + '/');
  await page.click('.folder-action');
  await page.waitForSelector('.directory-list[aria-busy="false"]');
  // A user takes a moment to click: the page's own start is not what is measured.
  await page.waitForTimeout(1000);
  if (tracing) await context.browser().startTracing(page, { categories: TRACE_CATEGORIES });
  const first = await measure(page, cdp, '.dialog-footer .primary');
  if (tracing) {
    const trace = await context.browser().stopTracing();
    writeFileSync(join(profileTo, c.name + '.trace.json'), trace);
    report(JSON.parse(trace.toString()), c.name);
  }
  const again = await measure(page, cdp, '.folder-section .wide');
  await page.close();
  return { first, again };
}

async function runCase(browser, root, c) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(hooks);
  await context.addInitScript(
    (recursive) =>
      localStorage.setItem(
        'orvessa-preferences',
        JSON.stringify({ recursive, shuffle: false, muted: true, interval: 5 }),
      ),
    c.folders > 0,
  );
  const results = builds.map((build) => ({ build, first: [], again: [] }));
  const servers = [];
  try {
    for (const { bin } of builds) servers.push(await startServer(bin, root));
    for (let round = 0; round < rounds; round++) {
      for (const [i, result] of results.entries()) {
        const tracing = profileTo !== '' && round === 0 && i === results.length - 1;
        const { first, again } = await runRound(context, servers[i], c, tracing);
        result.first.push(first);
        result.again.push(again);
      }
    }
  } finally {
    await context.close();
    for (const server of servers) await server.stop();
  }
  return results;
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading'];

/**
 * Where the CPU went while the choice was made, by thread of every Chromium process (the
 * display compositor runs in the GPU process), then the tasks of the page's main thread that
 * took over 20 ms of its CPU, each with what inside took most.
 */
function report(trace, name) {
  const events = trace.traceEvents ?? trace;
  const threads = new Map();
  for (const e of events) if (e.name === 'thread_name') threads.set(e.pid + ':' + e.tid, e.args.name);
  const processes = new Map();
  for (const e of events) if (e.name === 'process_name') processes.set(e.pid, e.args.name);
  const timed = events.filter((e) => e.ph === 'X' && e.tdur).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const ms = (us) => (us / 1000).toFixed(1);

  // Outermost events only, so that nested ones are not counted twice.
  const byThread = new Map();
  for (const e of timed) {
    const key = e.pid + ':' + e.tid;
    const t = byThread.get(key) ?? { cpu: 0, end: -1 };
    if (e.ts >= t.end) {
      t.cpu += e.tdur;
      t.end = e.ts + e.dur;
    }
    byThread.set(key, t);
  }
  const busiest = [...byThread].sort((a, b) => b[1].cpu - a[1].cpu).slice(0, 4);
  console.log(
    `  CPU by thread, ${name}: ` +
      busiest
        .map(([key, t]) => {
          const process = processes.get(Number(key.split(':')[0])) ?? '';
          return `${process} ${threads.get(key) ?? key} ${ms(t.cpu)} ms`;
        })
        .join(', '),
  );

  const main = [...threads].find(([, n]) => n === 'CrRendererMain')?.[0];
  const mine = timed.filter((e) => e.pid + ':' + e.tid === main);
  console.log(`  main-thread tasks over 20 ms of CPU, ${name} (wall / CPU, ms):`);
  for (const task of mine.filter((e) => e.name === 'RunTask' && e.tdur > 20_000)) {
    const inside = mine.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur);
    const parts = new Map();
    for (const e of inside) {
      const label = e.name + (e.args?.data?.functionName ? ' ' + e.args.data.functionName : '');
      parts.set(label, Math.max(parts.get(label) ?? 0, e.tdur));
    }
    const top = [...parts].sort((a, b) => b[1] - a[1]).slice(0, 6);
    console.log(`    ${ms(task.dur)} / ${ms(task.tdur)}: ` + top.map(([k, d]) => `${k} ${ms(d)}`).join(', '));
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (value) => (Number.isFinite(value) ? Math.round(value) + ' ms' : '-');
const longest = (list) => Math.max(...list.map((r) => r.longest));
const task = (value) => (value > 0 ? ms(value) : 'none over 50 ms');

const work = mkdtempSync(join(tmpdir(), 'orvessa-page-bench-'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
try {
  const rows = [];
  for (const c of CASES) {
    if (only && c.name !== only) continue;
    const root = join(work, c.name);
    process.stdout.write(`making ${c.label} in ${root} ... `);
    makeTree(root, c.count, c.folders);
    warm(root);
    console.log('measuring');
    rows.push({ c, results: await runCase(browser, root, c) });
    rmSync(root, { recursive: true, force: true });
  }
  console.log(`\nmedians of ${rounds} fresh pages; the longest task is the longest of all rounds\n`);
  const build = builds.length > 1 ? ' Build |' : '';
  console.log(`| Folder | Choice |${build} First picture | Server reply | Longest task | Main-thread CPU |`);
  console.log(`|---|---|${build ? '---|' : ''}---|---|---|---|`);
  for (const { c, results } of rows) {
    for (const choice of ['first', 'again']) {
      for (const result of results) {
        const list = result[choice];
        const m = (key) => ms(median(list.map((r) => r[key])));
        const which = build ? ` ${result.build.label} |` : '';
        console.log(
          `| ${c.label} | ${choice} |${which} ${m('shown')} | ${m('reply')} | ${task(longest(list))} | ${m('cpu')} |`,
        );
      }
    }
  }
  console.log('\ntargets: 20,000 either way, first picture under 400 ms and no task over 100 ms; 100,000 under 1.2 s');
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
