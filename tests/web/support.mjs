// What the page's browser tests share: the recorder's reference runs, a server for the site,
// Debian's chromium through puppeteer-core, and small helpers.
//
//   DENTRO_WEB_SITE     the site (build-web/site)
//   DENTRO_WEB_DEPS     the folder where npm ci put puppeteer-core (build-web/test-deps)
//   DENTRO_BINARY_DIR   the native build with dentro-record and dentro-assets
//   CHROMIUM            the browser (default /usr/bin/chromium)
//
// Chromium's sandbox needs an unprivileged user; run as root (CI is) it gets --no-sandbox.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

// The folders may be given relative to where the tests are started (as the README does).
const absolute = (dir) => dir && path.resolve(dir);
export const SITE = absolute(process.env.DENTRO_WEB_SITE);
const DEPS = absolute(process.env.DENTRO_WEB_DEPS);
const BIN = absolute(process.env.DENTRO_BINARY_DIR);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const DATA_FILES = ['grimvaul.001', 'grimvaul.002', 'GRIMVAUL.003', 'GRIMVaul.004'];
export const SITE_FILES = ['index.html', 'page.js', 'page.css', 'dentro.js', 'dentro.wasm',
                           ...DATA_FILES];

function need(condition, message) {
  if (!condition) throw new Error(message);
}
need(SITE && fs.existsSync(path.join(SITE, 'dentro.wasm')),
     `no site at ${SITE}: run "make web" first`);
need(DEPS && fs.existsSync(path.join(DEPS, 'node_modules', 'puppeteer-core')),
     `no puppeteer-core in ${DEPS}: run "make web-test-deps" first`);
need(BIN && fs.existsSync(path.join(BIN, 'dentro-record')), `no dentro-record in ${BIN}`);
need(fs.existsSync(CHROMIUM), `no browser at ${CHROMIUM}: scripts/install-deps installs chromium`);
const puppeteer = createRequire(path.join(DEPS, 'package.json'))('puppeteer-core');

// --- the reference: the recorder's runs of the same show ------------------------------------

export const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dentro-web-'));

export function record(name, { keyAtMs, keyFirst, breakAtMs, without = [] }) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  execFileSync(path.join(BIN, 'dentro-assets'), ['make', dir]);
  for (const file of without) fs.rmSync(path.join(dir, file));
  const args = ['--out', 'rec', '--frames', 'raw'];
  if (keyFirst) args.push('--key-first');
  else args.push('--key-at', String(keyAtMs));
  if (breakAtMs !== undefined) args.push('--break-at', String(breakAtMs));
  const run = spawnSync(path.join(BIN, 'dentro-record'), args, { cwd: dir, encoding: 'utf8' });
  const rec = path.join(dir, 'rec');
  return {
    code: run.status,
    stdout: run.stdout,
    trace: fs.readFileSync(path.join(rec, 'trace.jsonl'), 'utf8').trim().split('\n')
      .map((line) => JSON.parse(line)),
    screen: fs.readFileSync(path.join(rec, 'screen.txt'), 'utf8').split('\n'),
    frame(file) {
      return fs.readFileSync(path.join(rec, 'frames', String(file).padStart(5, '0') + '.raw'));
    },
    frameCount: fs.readdirSync(path.join(rec, 'frames')).length,
  };
}

export function cleanUp() {
  fs.rmSync(work, { recursive: true, force: true });
}

// A raw frame (framebuffer, then the DAC's 6-bit triples) as the monitor shows it: RGB.
export function rawToRgb(raw) {
  const rgb = Buffer.alloc(64000 * 3);
  const expand = (v) => (v << 2) | (v >> 4);
  for (let i = 0; i < 64000; i++) {
    const c = raw[i];
    rgb[i * 3] = expand(raw[64000 + c * 3]);
    rgb[i * 3 + 1] = expand(raw[64000 + c * 3 + 1]);
    rgb[i * 3 + 2] = expand(raw[64000 + c * 3 + 2]);
  }
  return rgb;
}

// --- the server and the browser -------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm' };

// The site at /, as a static host serves it: a file's .br or .gz beside it goes out when the
// browser takes that encoding. At /missing/ the same site lacks the first picture, and
// /embed.html is another site's page with the site in an iframe (`iframeBase` its address,
// which should be another origin).
export function serve() {
  let iframeBase = null;
  const server = http.createServer((req, res) => {
    let url = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    if (url === '/embed.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Another site</title><h1>Another site</h1>' +
              `<iframe src="${iframeBase}" allow="autoplay; fullscreen" width="640" ` +
              'height="520" title="Grimvault BBS"></iframe>');
      return;
    }
    let missing = false;
    if (url.startsWith('/missing/')) {
      missing = true;
      url = url.slice('/missing'.length);
    }
    if (url === '/') url = '/index.html';
    const name = path.basename(url);
    const file = path.join(SITE, name);
    if (path.dirname(url) !== '/' || (missing && name === 'grimvaul.001') ||
        !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
                      'Vary': 'Accept-Encoding' };
    const accepts = String(req.headers['accept-encoding'] || '');
    let body = file;
    for (const [encoding, ext] of [['br', '.br'], ['gzip', '.gz']]) {
      if (accepts.includes(encoding) && fs.existsSync(file + ext)) {
        headers['Content-Encoding'] = encoding;
        body = file + ext;
        break;
      }
    }
    headers['Content-Length'] = fs.statSync(body).size;
    res.writeHead(200, headers);
    fs.createReadStream(body).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      server.base = `http://127.0.0.1:${port}/`;
      // Another origin for the same server: the embedding page's.
      server.otherBase = `http://localhost:${port}/`;
      iframeBase = server.base;
      resolve(server);
    });
  });
}

export async function launch() {
  const args = ['--mute-audio'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: CHROMIUM, headless: true, args });
}

export async function waitFor(page, fn, arg, timeout = 20000) {
  await page.waitForFunction(fn, { timeout, polling: 20 }, arg);
}

export const hook = (page, fn, ...args) => page.evaluate(fn, ...args);
export const trace = async (page) =>
  (await hook(page, () => Dentro.trace())).trim().split('\n').filter(Boolean)
    .map((line) => JSON.parse(line));
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens the page and starts the show with a click on the cover.
export async function openAndStart(browser, base, viewport = { width: 1280, height: 1000 }) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.setViewport(viewport);
  const navigated = Date.now();
  await page.goto(base, { waitUntil: 'load' });
  await waitFor(page, () => Dentro.test.state === 'cover');
  const coverMs = await hook(page, () => Dentro.test.navigationToCoverMs);
  await page.click('#cover');
  return { page, coverMs, navigated };
}

// --- a whole show on a slowed CPU ------------------------------------------------------------

// Plays the whole show with Chromium's CPU slowed `rate` times (DevTools' CPU throttling, as
// on a slow laptop or a phone): the key comes `keyAfterMs` into the plasma. What it returns:
//   keyToEndMs       the key to the end, by the page's clock (the trace's wall_ms)
//   underruns        the music's queue ran dry while it played
//   plasmaFps        frames the plasma showed a second, over `sampleMs` before the key
//   pageMsPerRefresh the page's own figure: all its main-thread work (machine, music,
//                    drawing, page code) per 1/70 s of the sample
//   chromeMsPerRefresh  Chromium's: the main thread's busy time (Performance.getMetrics'
//                    TaskDuration) per 1/70 s of the same sample; scriptMsPerRefresh its
//                    script part (ScriptDuration)
//   longTasks        tasks over 50 ms from the click to the plasma's first frame (ms each)
export async function playThrottled(browser, base, rate, { keyAfterMs = 3000,
                                                          sampleMs = 2500 } = {}) {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 1280, height: 960 });
    await page.evaluateOnNewDocument(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push([e.startTime, e.duration]);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(base, { waitUntil: 'load' });
    await waitFor(page, () => Dentro.test.state === 'cover', null, 30000);
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    await cdp.send('Emulation.setCPUThrottlingRate', { rate });
    await page.click('#start');
    await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 0, null,
                  30000);
    const firstFrameAt = await hook(page, () => performance.now());
    const clickAt = await hook(page, () => Dentro.test.startedAt);
    await sleep(Math.max(0, keyAfterMs - sampleMs));
    const metric = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const get = (name) => metrics.find((m) => m.name === name).value;
      const p = await hook(page, () => ({ t: performance.now(), frames: Dentro.frameCount(),
                                          main: Dentro.test.mainThreadMs }));
      return { ...p, task: get('TaskDuration') * 1000, script: get('ScriptDuration') * 1000 };
    };
    const a = await metric();
    await sleep(sampleMs);
    const b = await metric();
    await page.keyboard.press('Space');
    await waitFor(page, () => Dentro.test.state === 'ended', null, 120000);
    const events = await trace(page);
    const key = events.find((e) => e.event === 'key');
    const end = events.find((e) => e.event === 'exit');
    const refreshes = (b.t - a.t) / (1000 / 70);
    const result = {
      rate,
      keyToEndMs: end.wall_ms - key.wall_ms,
      machineKeyToEndMs: end.t_ms - key.t_ms,
      underruns: await hook(page, () => Dentro.test.audio.underruns),
      aheadS: await hook(page, () => Dentro.test.audio.aheadS),
      plasmaFps: (b.frames - a.frames) / ((b.t - a.t) / 1000),
      pageMsPerRefresh: (b.main - a.main) / refreshes,
      chromeMsPerRefresh: (b.task - a.task) / refreshes,
      scriptMsPerRefresh: (b.script - a.script) / refreshes,
      longTasks: (await hook(page, () => window.longTasks))
        .filter(([start]) => start >= clickAt - 1 && start < firstFrameAt)
        .map(([, duration]) => Math.round(duration)),
      code: await hook(page, () => Dentro.test.exitCode),
    };
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    return result;
  } finally {
    await page.close();
  }
}
