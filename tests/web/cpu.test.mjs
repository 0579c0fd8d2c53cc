// The page on a slow CPU keeps the show's time and its music: with Chromium's CPU slowed four
// times the show ends within a second of the recorder's time after the key, and the music
// never runs dry. (tests/web/measure.mjs measures 1x, 4x and 6x in more detail.)
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { cleanUp, launch, playThrottled, record, serve } from './support.mjs';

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

test('slowed four times, the show keeps its time and its music', async (t) => {
  const ref = record('cpu', { keyAtMs: 3000 });
  const refKey = ref.trace.find((e) => e.event === 'key').t_ms;
  const refEnd = ref.trace.find((e) => e.event === 'exit').t_ms;
  const got = await playThrottled(browser, server.base, 4);
  t.diagnostic(JSON.stringify(got));
  assert.equal(got.code, 0);
  assert.ok(Math.abs(got.keyToEndMs - (refEnd - refKey)) < 1000,
            `key to end ${got.keyToEndMs.toFixed(0)} ms, the recorder's ${refEnd - refKey} ms`);
  assert.equal(got.underruns, 0);
});
