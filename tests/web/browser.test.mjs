// The web page in a real browser: Debian's chromium, headless, driven by puppeteer-core,
// against the site (make web) served from localhost by this test (support.mjs). The
// recorder's run of the same show is the reference: its trace, its final screen and its raw
// frames. Numbers the page measures (bytes, start-up times, work per refresh, underruns, the
// fades' timing) are printed as test diagnostics.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { SITE, SITE_FILES, cleanUp, hook, launch, openAndStart, rawToRgb, record, serve, trace,
         waitFor } from './support.mjs';

// --- the tests ------------------------------------------------------------------------------

let server, browser, base;
before(async () => {
  server = await serve();
  base = server.base;
  browser = await launch();
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  cleanUp();
});

test('the site is small enough to download, and precompressed beside each file', (t) => {
  // make web writes NAME.gz (gzip -9) and NAME.br (brotli) beside each file.
  let raw = 0, gzipped = 0, brotli = 0;
  for (const name of SITE_FILES) {
    const file = path.join(SITE, name);
    const bytes = fs.readFileSync(file);
    const gz = fs.readFileSync(file + '.gz');
    const br = fs.readFileSync(file + '.br');
    assert.ok(zlib.gunzipSync(gz).equals(bytes), `${name}.gz is not ${name}`);
    assert.ok(zlib.brotliDecompressSync(br).equals(bytes), `${name}.br is not ${name}`);
    raw += bytes.length;
    gzipped += gz.length;
    brotli += br.length;
    t.diagnostic(`bytes ${name}: ${bytes.length} raw, ${gz.length} gzip -9, ${br.length} brotli`);
  }
  t.diagnostic(`bytes total: ${raw} raw, ${gzipped} gzip -9, ${brotli} brotli`);
  assert.ok(gzipped < 600 * 1000, `${gzipped} bytes with gzip`);
  assert.ok(brotli < 450 * 1000, `${brotli} bytes with brotli`);
});

describe('the whole show in the page', () => {
  const KEY_AT_MS = 3000;  // the reference's plasma lasts 210 frames
  let ref, page, coverMs;
  before(async () => {
    ref = record('show', { keyAtMs: KEY_AT_MS });
    assert.equal(ref.code, 0);
    ({ page, coverMs } = await openAndStart(browser, base));
  });
  after(async () => page && page.close());

  test('the credits appear in their rows', async (t) => {
    const firstMode = ref.trace.findIndex((e) => e.event === 'mode');
    const credits = ref.trace.slice(0, firstMode).filter((e) => e.event === 'line');
    assert.ok(credits.some((e) => e.text.includes('Grimvault')));
    // The page's trace says when each line was written; the draws say when it was seen.
    await waitFor(page, () => Dentro.trace().includes('"mode"'));
    const lines = (await trace(page)).filter((e) => e.event === 'line');
    assert.deepEqual(lines.slice(0, credits.length).map((e) => [e.row, e.text]),
                     credits.map((e) => [e.row, e.text]));
    // The text screen with every credit line went to the canvas before the player's load
    // and the mode switch.
    const lastLine = lines[credits.length - 1].wall_ms;
    const shown = await hook(page, (lastLineMs) => {
      const t = Dentro.test;
      const after = t.draws.find((d) => !d.graphics && d.t >= t.machineStartedAt + lastLineMs);
      return { at: after ? after.t : null, started: t.startedAt,
               firstGraphics: (t.draws.find((d) => d.graphics) || {}).t };
    }, lastLine);
    assert.ok(shown.at !== null, 'the credits were never drawn');
    assert.ok(shown.at <= shown.firstGraphics);
    const events = await trace(page);
    const load = events.find((e) => e.event === 'player' && e.entry === 2);
    assert.ok(load && shown.at <= (await hook(page, () => Dentro.test.machineStartedAt)) +
              load.wall_ms, 'the credits were drawn only after the player\'s load');
    t.diagnostic(`navigation to start cover: ${coverMs.toFixed(0)} ms`);
    t.diagnostic(`click to credits on the canvas: ${(shown.at - shown.started).toFixed(0)} ms`);
  });

  test('a plasma frame on the canvas is the recorder\'s frame, pixel for pixel', async (t) => {
    // The recorder's file k holds frame k + 1: the first refresh in mode 13h shows frame 1.
    await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.test.presentedFrame >= 20);
    const snap = await hook(page, () => {
      const t = Dentro.test, c = t.scaledCanvas;
      window.snapshot = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      const stage = document.getElementById('stage').getBoundingClientRect();
      const box = c.getBoundingClientRect();
      return { frame: t.presentedFrame, w: c.width, h: c.height, layout: t.layout,
               stage: [stage.width, stage.height],
               box: [box.left - stage.left, box.top - stage.top, box.width, box.height] };
    });
    assert.ok(snap.frame < 200, `frame ${snap.frame} is past the reference's plasma`);
    assert.equal(snap.w, 320 * snap.layout.multipleX);
    assert.equal(snap.h, 200 * snap.layout.multipleY);
    assert.ok(snap.layout.multipleX >= 2 && snap.layout.multipleY >= 2, JSON.stringify(snap));
    const expected = rawToRgb(ref.frame(snap.frame - 1));
    const result = await hook(page, (b64, mx, my) => {
      const want = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const got = window.snapshot.data, w = window.snapshot.width;
      let wrong = 0, first = null;
      for (let y = 0; y < window.snapshot.height; y++) {
        for (let x = 0; x < w; x++) {
          const s = (Math.floor(y / my) * 320 + Math.floor(x / mx)) * 3, d = (y * w + x) * 4;
          if (got[d] !== want[s] || got[d + 1] !== want[s + 1] || got[d + 2] !== want[s + 2]) {
            if (!first) first = { x, y, got: [got[d], got[d + 1], got[d + 2]],
                                  want: [want[s], want[s + 1], want[s + 2]] };
            wrong++;
          }
        }
      }
      return { wrong, first };
    }, expected.toString('base64'), snap.layout.multipleX, snap.layout.multipleY);
    assert.deepEqual(result, { wrong: 0, first: null }, `frame ${snap.frame}`);
    // The linear step: the canvas is stretched over the 4:3 rectangle, centred on the stage
    // between black bars (the page's device pixel ratio is 1).
    const [cw, ch] = snap.stage;
    const { x, y, w, h } = snap.layout;
    assert.ok(Math.abs(w / h - 4 / 3) < 0.01 && (x === 0 || y === 0) && w <= cw && h <= ch);
    assert.deepEqual(snap.box, [x, y, w, h]);
    t.diagnostic(`frame ${snap.frame}: ${snap.w} x ${snap.h} (x${snap.layout.multipleX}) ` +
                 `into ${w} x ${h} at ${x},${y} of ${cw} x ${ch}`);
  });

  test('the music plays: the audio clock advances and the samples are not silent',
       async (t) => {
    const a = await hook(page, () => ({ ...Dentro.test.audio, ctx: null, node: null,
                                        time: Dentro.test.audio.ctx.currentTime }));
    assert.equal(a.problem, '', a.problem);
    await new Promise((resolve) => setTimeout(resolve, 600));
    const b = await hook(page, () => ({ ...Dentro.test.audio, ctx: null, node: null,
                                        time: Dentro.test.audio.ctx.currentTime }));
    assert.ok(b.time - a.time > 0.3, `audio clock ${a.time} -> ${b.time}`);
    assert.ok(b.consumed > a.consumed, 'the audio thread took no samples');
    assert.ok(b.nonSilentFrames > 0 && b.levelPeak + b.level > 0.01, 'the samples are silent');
    t.diagnostic(`audio: ${b.kind} at ${b.rate} Hz, level ${b.level.toFixed(3)}`);
  });

  test('a key ends the plasma; both pictures and the closing screen follow, exit code 0',
       async (t) => {
    // Run the plasma for a few seconds so its work per refresh is measured.
    const mainThread = () => hook(page, () => [performance.now(), Dentro.test.mainThreadMs]);
    const before_ = await mainThread();
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const after_ = await mainThread();
    t.diagnostic(`the page's main-thread work in the plasma (machine, music, drawing, page ` +
                 `code): ${((after_[1] - before_[1]) / ((after_[0] - before_[0]) * 0.07))
                   .toFixed(2)} ms per 1/70 s`);
    await page.keyboard.press('Space');
    await waitFor(page, () => Dentro.trace().includes('"key"'), null, 2000);
    const framesAtKey = await hook(page, () => Dentro.frameCount());
    const plasmaWork = await hook(page, () => Dentro.work());
    await waitFor(page, () => /"dac","index":249/.test(Dentro.trace()), null, 30000);
    assert.ok(await hook(page, () => Dentro.frameCount()) <= framesAtKey + 1,
              'the plasma went on after the key');
    await waitFor(page, () => Dentro.test.state === 'ended' && Dentro.test.pictureShown(), null, 30000);
    const events = await trace(page);
    assert.deepEqual(events.filter((e) => e.event === 'mode').map((e) => e.mode), [19, 3]);
    assert.ok(events.some((e) => e.event === 'dac' && e.index === 7 && e.r > 0));
    assert.ok(events.some((e) => e.event === 'dac' && e.index === 249 && e.r > 0));
    assert.deepEqual(events.at(-1), { ...events.at(-1), event: 'exit', code: 0 });
    const page_ = await hook(page, () => ({
      code: Dentro.test.exitCode,
      status: document.getElementById('status').textContent,
      againShown: !document.getElementById('again').hidden,
      graphics: Dentro.test.presentedGraphics,
      rows: Array.from({ length: 25 }, (_, r) => Dentro.textRow(r)),
      underruns: Dentro.test.audio.underruns,
      draws: [Dentro.test.drawCount, Dentro.test.drawTotalMs, Dentro.test.drawMaxMs],
    }));
    assert.equal(page_.code, 0);
    assert.equal(page_.status, 'The show has ended: ended normally (exit code 0)');
    assert.ok(page_.againShown);
    assert.equal(page_.graphics, false);
    assert.deepEqual(page_.rows, ref.screen.slice(0, 25).map((s) => s.trimEnd()));
    t.diagnostic(`machine's work per refresh in the plasma: ${(plasmaWork.busyMs /
      plasmaWork.refreshes).toFixed(2)} ms mean over ${plasmaWork.refreshes} refreshes, ` +
                 `longest stretch without a wait ${plasmaWork.maxBusyMs.toFixed(2)} ms`);
    t.diagnostic(`drawing per animation frame: ${(page_.draws[1] / page_.draws[0]).toFixed(2)} ms` +
                 ` mean, ${page_.draws[2].toFixed(2)} ms most, over ${page_.draws[0]} draws`);
    t.diagnostic(`audio underruns over the whole show: ${page_.underruns}`);
  });

  test('the fades take the recorder\'s steps; their timing is measured', async (t) => {
    // Each step's time from the first step, by the machine's clock and by the page's own.
    const fades = (events, clock) => {
      const steps = events.filter((e) => e.event === 'dac' && (e.index === 7 || e.index === 249));
      return steps.map((e) => ({ index: e.index, level: e.r, t: e[clock] - steps[0][clock] }));
    };
    const events = await trace(page);
    const theirs = fades(ref.trace, 't_ms');
    assert.ok(theirs.length > 100);
    const worst = (clock) => {
      const mine = fades(events, clock);
      assert.deepEqual(mine.map((e) => [e.index, e.level]),
                       theirs.map((e) => [e.index, e.level]));
      return Math.max(...mine.map((e, i) => Math.abs(e.t - theirs[i].t)));
    };
    // How close the times come depends on how busy the machine is, so they are reported, not
    // asserted (aim: within a refresh, 14.3 ms).
    const machine = worst('t_ms'), wall = worst('wall_ms');
    t.diagnostic(`fades: ${theirs.length} steps over ${theirs.at(-1).t.toFixed(0)} ms; ` +
                 `at most ${machine.toFixed(2)} ms from the recorder's by the machine's clock, ` +
                 `${wall.toFixed(2)} ms by the page's`);
  });

  test('the music stops with the show, and play again starts it afresh', async () => {
    // A second of what the driver renders after StopMusic is silence.
    await waitFor(page, () => Dentro.test.audio.level === 0, null, 5000);
    await page.click('#again');
    await waitFor(page, () => Dentro.test.state === 'running' &&
                              Dentro.test.presentedGraphics && Dentro.test.presentedFrame > 0);
    const again = await hook(page, () => ({
      againHidden: document.getElementById('again').hidden,
      status: document.getElementById('status').textContent,
      modes: Dentro.trace().match(/"event":"mode"/g).length,
    }));
    assert.ok(again.againHidden);
    assert.equal(again.status, 'Playing');
    assert.equal(again.modes, 1);
  });
});

describe('a missing picture', () => {
  test('gives the report on the screen and exit code 2', async () => {
    const ref = record('missing', { keyAtMs: 500, without: ['grimvaul.001'] });
    assert.equal(ref.code, 2);
    assert.match(ref.stdout, /^Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n$/);
    // The report's pixels: where the recorder's last frame differs from the one before it.
    const last = rawToRgb(ref.frame(ref.frameCount - 1));
    const before_ = rawToRgb(ref.frame(ref.frameCount - 2));
    const glyphs = [];
    for (let i = 0; i < 64000; i++) {
      if (last.compare(before_, i * 3, i * 3 + 3, i * 3, i * 3 + 3) !== 0) {
        glyphs.push([i, last[i * 3], last[i * 3 + 1], last[i * 3 + 2]]);
      }
    }
    assert.ok(glyphs.length > 50 && glyphs.every(([i]) => i < 320 * 8), 'the report is on row 0');

    const { page } = await openAndStart(browser, base + 'missing/');
    try {
      await waitFor(page, () => Dentro.test.presentedGraphics);
      await page.keyboard.press('Enter');
      await waitFor(page, () => Dentro.test.state === 'ended' && Dentro.test.pictureShown());
      const got = await hook(page, (points) => {
        const t = Dentro.test, c = t.scaledCanvas, mx = t.layout.multipleX,
          my = t.layout.multipleY;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const wrong = points.filter(([i, r, g, b]) => {
          const d = ((Math.floor(i / 320) * my) * c.width + (i % 320) * mx) * 4;
          return data[d] !== r || data[d + 1] !== g || data[d + 2] !== b;
        });
        return { code: t.exitCode, shown: document.getElementById('status').textContent,
                 stdout: t.stdout, graphics: t.presentedGraphics, wrong: wrong.length };
      }, glyphs);
      assert.equal(got.code, 2);
      assert.equal(got.shown,
                   'The show has ended: a data file is missing, error 2 (exit code 2)');
      assert.equal(got.stdout, ref.stdout);
      assert.ok(got.graphics);
      assert.equal(got.wrong, 0, 'the report on the canvas differs from the recorder\'s');
    } finally {
      await page.close();
    }
  });
});

describe('Ctrl+C in the page', () => {
  test('marks a break that is not a key; the show ends as the recorder\'s does', async () => {
    // The break comes during the plasma, the key after it; the first picture is missing, so
    // the run-time's end acts on the break.
    const ref = record('break', { keyAtMs: 1000, breakAtMs: 500, without: ['grimvaul.001'] });
    const { page } = await openAndStart(browser, base + 'missing/');
    try {
      await waitFor(page, () => Dentro.test.presentedGraphics && Dentro.frameCount() > 10);
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyC');
      await page.keyboard.up('Control');
      await waitFor(page, () => Dentro.trace().includes('"break"'), null, 2000);
      const frames = await hook(page, () => Dentro.frameCount());
      await waitFor(page, (n) => Dentro.frameCount() > n + 10, frames, 5000);
      assert.ok(!(await hook(page, () => Dentro.trace().includes('"key"'))),
                'Ctrl+C went into the keyboard buffer');
      await page.keyboard.press('KeyX');
      await waitFor(page, () => Dentro.test.state === 'ended' && Dentro.test.pictureShown());
      const got = await hook(page, () => ({
        code: Dentro.test.exitCode, stdout: Dentro.test.stdout,
        rows: Array.from({ length: 25 }, (_, r) => Dentro.textRow(r)) }));
      assert.equal(got.code, ref.code);
      assert.equal(got.stdout, ref.stdout);
      assert.deepEqual(got.rows, ref.screen.slice(0, 25).map((s) => s.trimEnd()));
    } finally {
      await page.close();
    }
  });
});
