// Measures the page on a CPU slowed 1, 4 and 6 times (or the rates given), each a number of
// runs, and prints the medians: key to end against the recorder's, underruns, the plasma's
// frames a second, the page's own main-thread figure beside Chromium's, and the long tasks
// after the click. Not a test: it only reports.
//
//   DENTRO_WEB_SITE=build-web/site DENTRO_WEB_DEPS=build-web/test-deps \
//   DENTRO_BINARY_DIR=build node tests/web/measure.mjs [RUNS] [RATE...]
import { cleanUp, launch, playThrottled, record, serve } from './support.mjs';

const runs = Number(process.argv[2] || 3);
const rates = process.argv.slice(3).map(Number);
if (rates.length === 0) rates.push(1, 4, 6);

const ref = record('measure', { keyAtMs: 3000 });
const refKeyToEnd = ref.trace.find((e) => e.event === 'exit').t_ms -
  ref.trace.find((e) => e.event === 'key').t_ms;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await serve();
const browser = await launch();
try {
  console.log(`recorder: key to end ${refKeyToEnd} ms`);
  for (const rate of rates) {
    const all = [];
    for (let i = 0; i < runs; i++) {
      const r = await playThrottled(browser, server.base, rate);
      console.log(`  ${rate}x run ${i + 1}: ${JSON.stringify(r)}`);
      all.push(r);
    }
    const m = (key) => median(all.map((r) => r[key]));
    console.log(`${rate}x (median of ${runs}): key to end ${m('keyToEndMs').toFixed(0)} ms ` +
      `(${(m('keyToEndMs') - refKeyToEnd).toFixed(0)} ms from the recorder's), ` +
      `underruns ${m('underruns')}, plasma ${m('plasmaFps').toFixed(1)} frames/s, ` +
      `page ${m('pageMsPerRefresh').toFixed(2)} ms/refresh, Chromium's main thread ` +
      `${m('chromeMsPerRefresh').toFixed(2)} ms/refresh (script ` +
      `${m('scriptMsPerRefresh').toFixed(2)}), longest task after the click ` +
      `${median(all.map((r) => Math.max(0, ...r.longTasks)))} ms`);
  }
} finally {
  await browser.close();
  server.close();
  cleanUp();
}
