// The page for every visitor: a slow line sees progress, a failed download says which file,
// the keyboard moves focus as on any page, the pause holds the show and its music, a screen
// reader finds the show's text and a live status, reduced motion starts without the plasma,
// a phone's tap is a key, and the page plays inside another site's iframe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { cleanUp, hook, launch, record, serve, sleep, trace, waitFor } from './support.mjs';

const REPORTS = process.env.DENTRO_WEB_SCREENSHOTS;  // where to keep screenshots, if set

let server, browser;
before(async () => {
  server = await serve();
  browser = await launch();
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  cleanUp();
});

async function open(viewport = { width: 1280, height: 960 }, setUp = async () => {}) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.setViewport(viewport);
  await setUp(page);
  await page.goto(server.base, { waitUntil: 'load' });
  return page;
}

async function screenshot(page, name) {
  if (REPORTS) {
    fs.mkdirSync(REPORTS, { recursive: true });
    await page.screenshot({ path: path.join(REPORTS, name) });
  }
}

const status = (page) => hook(page, () => document.getElementById('status').textContent);
const focused = (page) => hook(page, () => document.activeElement.id);
const keyInTrace = (page) => hook(page, () => Dentro.trace().includes('"key"'));
const canvasHash = (page) => hook(page, () => {
  const c = Dentro.test.scaledCanvas;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) | 0;
  return h;
});

describe('downloading', () => {
  test('a slow line sees progress in figures', async (t) => {
    const page = await browser.newPage();
    try {
      // 1.5 Mbit/s with 300 ms latency.
      await page.emulateNetworkConditions({ download: 1.5e6 / 8, upload: 1.5e6 / 8,
                                            latency: 300 });
      await page.goto(server.base, { waitUntil: 'load' });
      const seen = [];
      for (let i = 0; i < 40 && seen.length < 3; i++) {
        const now = await status(page);
        if (/^Loading \d[\d,]* of \d[\d,]* kB \(\d+%\)$/.test(now) && now !== seen.at(-1)) {
          seen.push(now);
        }
        await sleep(250);
      }
      t.diagnostic(`progress: ${seen.join(' | ')}`);
      assert.ok(seen.length >= 3, `progress seen: ${JSON.stringify(seen)}`);
      const percents = seen.map((s) => Number(/\((\d+)%\)/.exec(s)[1]));
      assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]) &&
                percents.at(-1) > percents[0] && percents.at(-1) < 100, String(percents));
      const cover = await hook(page, () => document.getElementById('progress').textContent);
      assert.match(cover, /^Loading: \d[\d,]* of \d[\d,]* kB \(\d+%\)$/);
    } finally {
      await page.close();
    }
  });

  // Each case: the file that fails, how, and what the page must say.
  const failures = [
    { file: 'dentro.wasm', words: 'dentro.wasm: the server answered 404',
      fail: (req) => req.respond({ status: 404, body: 'not here' }) },
    { file: 'GRIMVAUL.003', words: 'GRIMVAUL.003: no network',
      fail: (req) => req.abort('internetdisconnected') },
    { file: 'grimvaul.002', words: 'grimvaul.002: the server answered 503',
      fail: (req) => req.respond({ status: 503, body: 'busy' }) },
  ];
  for (const { file, words, fail } of failures) {
    test(`${file} that can't be fetched: a plain message and a retry that mends it`, async () => {
      let failing = true;
      const page = await open(undefined, async (p) => {
        await p.setRequestInterception(true);
        p.on('request', (req) => {
          if (failing && new URL(req.url()).pathname === '/' + file) fail(req);
          else req.continue();
        });
      });
      try {
        await waitFor(page, () => Dentro.test.state === 'problem');
        const shown = await hook(page, () => ({
          problem: document.getElementById('problem').textContent,
          status: document.getElementById('status').textContent,
          text: document.body.innerText,
          retry: !document.getElementById('retry').hidden,
          focus: document.activeElement.id,
        }));
        assert.ok(shown.problem.includes(words), shown.problem);
        assert.ok(shown.status.includes(words), shown.status);
        assert.doesNotMatch(shown.status, /Loading/);
        assert.doesNotMatch(shown.text, /Aborted|RuntimeError|ASSERTIONS|emscripten|Asyncify/i);
        assert.ok(shown.retry && shown.focus === 'retry', JSON.stringify(shown));
        if (file === 'dentro.wasm') await screenshot(page, 'failed-download.png');
        failing = false;
        await page.keyboard.press('Enter');
        await waitFor(page, () => Dentro.test.state === 'cover');
        assert.equal(await status(page), 'Ready');
      } finally {
        await page.close();
      }
    });
  }
});

describe('keyboard, pause and the background', () => {
  test('Tab moves focus and never reaches the show; buttons take Enter and Space', async () => {
    const page = await open();
    try {
      await waitFor(page, () => Dentro.test.state === 'cover');
      assert.equal(await focused(page), 'start');
      await page.keyboard.press('Tab');
      assert.equal(await hook(page, () => Dentro.test.state), 'cover', 'Tab started the show');
      assert.notEqual(await focused(page), 'start');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.equal(await focused(page), 'start');
      await page.keyboard.press('Enter');
      await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 5);
      assert.equal(await focused(page), 'screen');
      // Tab leaves the screen; the plasma goes on.
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'pause');
      const frames = await hook(page, () => Dentro.frameCount());
      await waitFor(page, (n) => Dentro.frameCount() > n + 10, frames, 5000);
      assert.ok(!(await keyInTrace(page)), 'Tab reached the show');
      // A focused button works with Enter and Space while the show runs; keys off the screen
      // don't reach the show.
      await page.keyboard.press('Enter');
      await waitFor(page, () => Dentro.test.paused, null, 2000);
      assert.equal(await status(page), 'Paused');
      await page.keyboard.press('Space');
      await waitFor(page, () => !Dentro.test.paused, null, 2000);
      assert.equal(await status(page), 'Playing');
      assert.ok(!(await keyInTrace(page)), 'a key on a button reached the show');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.equal(await focused(page), 'screen');
      await page.keyboard.press('KeyA');
      await waitFor(page, () => Dentro.trace().includes('"key"'), null, 2000);
    } finally {
      await page.close();
    }
  });

  test('the pause button holds the picture and the music; a hidden tab pauses too',
       async (t) => {
    const page = await open();
    try {
      await waitFor(page, () => Dentro.test.state === 'cover');
      await page.click('#start');
      await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 20 &&
                                Dentro.test.audio.consumed > 0);
      const held = async () => {
        await waitFor(page, () => Dentro.test.paused, null, 3000);
        // The picture the machine presented last before it stopped is drawn at the next
        // animation frame (none come to a hidden page): the paused picture is the one after.
        await page.evaluate(() => document.hidden ? null : new Promise(
            (done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const before = await hook(page, () => [Dentro.frameCount(), Dentro.refreshCount(),
                                               Dentro.test.audio.consumed,
                                               Dentro.test.audio.produced]);
        const picture = await canvasHash(page);
        await sleep(700);
        const after_ = await hook(page, () => [Dentro.frameCount(), Dentro.refreshCount(),
                                               Dentro.test.audio.consumed,
                                               Dentro.test.audio.produced]);
        assert.deepEqual(after_, before, 'the show or its music went on while paused');
        assert.equal(await canvasHash(page), picture);
        return before;
      };
      await page.click('#pause');
      const at = await held();
      assert.equal(await status(page), 'Paused');
      assert.equal(await hook(page, () => document.getElementById('pause').textContent),
                   'resume');
      await page.click('#pause');
      await waitFor(page, (n) => Dentro.frameCount() > n + 10 &&
                                 Dentro.test.audio.consumed > 0, at[0], 3000);
      assert.equal(await status(page), 'Playing');
      // Ten refreshes on, the machine is about ten refreshes past where it stopped: the
      // pause's time never happened to it.
      const moved = await hook(page, () => [Dentro.frameCount(), Dentro.refreshCount()]);
      assert.ok(moved[1] - at[1] < moved[0] - at[0] + 15, JSON.stringify([at, moved]));

      // Another tab in front: this one is hidden, and holds.
      const other = await browser.newPage();
      await other.bringToFront();
      await held();
      assert.equal(await status(page), 'Paused while the page is in the background');
      await page.bringToFront();
      await waitFor(page, () => !Dentro.test.paused, null, 5000);
      await other.close();
      assert.equal(await status(page), 'Playing');
      const frames = await hook(page, () => Dentro.frameCount());
      await waitFor(page, (n) => Dentro.frameCount() > n + 10, frames, 3000);
      t.diagnostic(`paused at frame ${at[0]}, refresh ${at[1]}; ten on: ${moved}`);
    } finally {
      await page.close();
    }
  });
  test('a break ends a pause, as in the window, and the show goes on to act on it', async () => {
    const page = await open();
    try {
      await waitFor(page, () => Dentro.test.state === 'cover');
      await page.click('#start');
      await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 5);
      await page.click('#pause');
      await waitFor(page, () => Dentro.test.paused, null, 3000);
      await page.focus('#screen');
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyC');
      await page.keyboard.up('Control');
      await waitFor(page, () => !Dentro.test.paused, null, 3000);
      const got = await hook(page, () => ({
        status: document.getElementById('status').textContent,
        button: document.getElementById('pause').textContent,
        pressed: document.getElementById('pause').getAttribute('aria-pressed'),
        brk: Dentro.trace().includes('"break"') }));
      assert.deepEqual(got, { status: 'Playing', button: 'pause', pressed: 'false', brk: true });
    } finally {
      await page.close();
    }
  });
});

describe('reduced motion', () => {
  test('the cover warns of the plasma and starts without it', async () => {
    const ref = record('calm', { keyFirst: true });
    const page = await open(undefined, (p) => p.emulateMediaFeatures([
      { name: 'prefers-reduced-motion', value: 'reduce' }]));
    try {
      await waitFor(page, () => Dentro.test.state === 'cover');
      const cover = await hook(page, () => ({
        warning: !document.getElementById('motion').hidden &&
                 document.getElementById('motion').textContent,
        focus: document.activeElement.textContent }));
      assert.match(String(cover.warning), /flashing/);
      assert.equal(cover.focus, 'Start without the plasma');
      await page.keyboard.press('Enter');
      await waitFor(page, () => /"dac","index":7/.test(Dentro.trace()), null, 10000);
      const events = await trace(page);
      const plasmaFrames = await hook(page, () => Dentro.frameCount());
      assert.equal(plasmaFrames, ref.trace.filter((e) => e.event === 'frame').length);
      assert.equal(plasmaFrames, 1);
      assert.ok(events.findIndex((e) => e.event === 'key') <
                events.findIndex((e) => e.event === 'mode'));
    } finally {
      await page.close();
    }
  });
});

describe('a phone and another site', { concurrency: true }, () => {
  test('on a phone a tap starts, a tap ends the plasma, and the words fit one line',
       async (t) => {
    const page = await browser.newPage();
    try {
      await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true,
                               deviceScaleFactor: 1 });
      await page.goto(server.base, { waitUntil: 'load' });
      await waitFor(page, () => Dentro.test.state === 'cover');
      assert.equal(await hook(page, () => document.getElementById('start').textContent),
                   'Tap or press a key to start');
      await screenshot(page, 'phone-cover.png');
      const box = await (await page.$('#start')).boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 10);
      assert.ok(!(await keyInTrace(page)), 'the starting tap reached the show');
      const screen = await (await page.$('#screen')).boundingBox();
      assert.equal(Math.round(screen.width), 390);
      await page.touchscreen.tap(screen.x + screen.width / 2, screen.y + screen.height / 2);
      await waitFor(page, () => Dentro.trace().includes('"key"'), null, 2000);
      const keys = (await trace(page)).filter((e) => e.event === 'key').length;
      assert.equal(keys, 1, 'a tap is one key');
      await screenshot(page, 'phone-plasma.png');
      await waitFor(page, () => Dentro.test.state === 'ended' && Dentro.test.pictureShown(),
                    null, 40000);
      const end = await hook(page, () => {
        const bar = document.getElementById('bar');
        const words = document.getElementById('words');
        return { height: bar.getBoundingClientRect().height,
                 lineHeight: parseFloat(getComputedStyle(bar).lineHeight),
                 cut: words.scrollWidth > words.clientWidth,
                 shown: words.innerText };
      });
      await screenshot(page, 'phone-end.png');
      t.diagnostic(`phone footer: "${end.shown}", ${end.height} px`);
      assert.ok(end.height < 2 * end.lineHeight, JSON.stringify(end));
      assert.ok(!end.cut, `the footer's words are cut: ${end.shown}`);
      // A screen reader finds the closing advert and the live status.
      const tree = await page.accessibility.snapshot({ interestingOnly: false });
      const all = [];
      const walk = (node) => { all.push(node); (node.children || []).forEach(walk); };
      walk(tree);
      const names = all.map((n) => String(n.name || ''));
      assert.ok(names.some((n) => n.includes('Grimvault BBS (555)555.0193')),
                'the closing advert is not in the accessibility tree');
      assert.ok(names.some((n) => n.includes('Dentro for Grimvault BBS')),
                'the credits are not in the accessibility tree');
      const live = all.find((n) => n.role === 'status');
      assert.ok(live, 'no live status region');
      assert.equal(await hook(page, () => document.getElementById('status')
        .getAttribute('role')), 'status');
      assert.match(await status(page), /The show has ended: ended normally \(exit code 0\)/);
      // A double tap still toggles fullscreen.
      const last = await (await page.$('#screen')).boundingBox();
      await page.touchscreen.tap(last.x + 20, last.y + 20);
      await page.touchscreen.tap(last.x + 20, last.y + 20);
      await waitFor(page, () => document.fullscreenElement === document.getElementById('stage'),
                    null, 2000);
    } finally {
      await page.close();
    }
  });

  test('inside another site\'s iframe the page plays to its end', async () => {
    // A browser of its own: in front in this one, it would hide the phone's tab, which then
    // pauses.
    const own = await launch();
    const page = await own.newPage();
    try {
      await page.setViewport({ width: 1000, height: 700 });
      await page.goto(server.otherBase + 'embed.html', { waitUntil: 'load' });
      const frameHandle = await page.waitForSelector('iframe');
      const frame = await frameHandle.contentFrame();
      await frame.waitForFunction(() => window.Dentro && Dentro.test.state === 'cover',
                                  { timeout: 20000, polling: 50 });
      assert.notEqual(await frame.evaluate(() => window.top === window), true);
      await frame.click('#start');
      await frame.waitForFunction(() => Dentro.test.presentedGraphics &&
                                        Dentro.frameCount() > 10, { timeout: 20000 });
      await frame.focus('#screen');
      await page.keyboard.press('KeyQ');
      await frame.waitForFunction(() => Dentro.test.state === 'ended', { timeout: 40000 });
      const got = await frame.evaluate(() => ({
        code: Dentro.test.exitCode, fullscreen: !document.getElementById('fullscreen').hidden,
        audio: Dentro.test.audio.problem }));
      assert.deepEqual(got, { code: 0, fullscreen: true, audio: '' });
    } finally {
      await own.close();
    }
  });
});
