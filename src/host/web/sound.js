// The page's sound output: it pulls the sound driver's samples (dentro_audio_render) and keeps
// the audio thread's queue ahead of what it plays. The queue is an AudioWorklet, or a
// ScriptProcessor where there is none (pages served over plain http from anywhere but
// localhost get no worklet).
//
// The page's main thread runs the machine, so it renders the samples too, whenever it has the
// thread: at every animation frame, on a timer (a hidden tab has no animation frames), and at
// each of the machine's refreshes. How far ahead it keeps the queue grows when the thread was
// away long enough that the queue nearly ran dry (a slow device, a long stretch of work), so
// the music doesn't run dry a second time.
//
// Paused, the output takes no samples: the audio context is suspended, what is queued stays
// queued, and the music goes on from there.
'use strict';

var DentroSound = function (module, onProblem) {
  var AHEAD_S = 0.25;         // how far ahead the queue is kept at first
  var MOST_AHEAD_S = 1.0;     // and at most
  var CHUNK_FRAMES = 1024;

  var s = {
    ctx: null, node: null, kind: 'none', problem: '',
    rate: 48000,
    aheadS: AHEAD_S,
    produced: 0,               // frames handed to the audio thread
    consumed: 0, reportTime: 0, underruns: 0,
    lowestS: Infinity,         // the least that was queued when the page came to feed it
    level: 0,                  // peak of the latest second of samples, 0..1
    levelPeak: 0, levelFrames: 0,
    nonSilentFrames: 0,
    paused: false,
    feedMs: 0,                 // main-thread time spent rendering and handing over samples
  };

  // The audio thread's side: a queue of interleaved chunks, silence when it runs dry, and now
  // and then a word back on how far it has got. Running dry counts as an underrun only while
  // the music plays (a chunk is "live" when the driver was playing as it was rendered): the
  // player's load holds the main thread before the music starts, and that gap is silent anyway.
  var WORKLET = [
    'class DentroFeed extends AudioWorkletProcessor {',
    '  constructor() {',
    '    super();',
    '    this.queue = []; this.offset = 0; this.consumed = 0; this.underruns = 0;',
    '    this.live = false; this.quanta = 0;',
    '    this.port.onmessage = (e) => { this.queue.push(e.data); };',
    '  }',
    '  process(inputs, outputs) {',
    '    const left = outputs[0][0], right = outputs[0][1] || outputs[0][0];',
    '    const want = left.length;',
    '    let n = 0;',
    '    while (n < want && this.queue.length > 0) {',
    '      const chunk = this.queue[0].samples;',
    '      this.live = this.queue[0].live;',
    '      const take = Math.min(chunk.length / 2 - this.offset, want - n);',
    '      for (let i = 0; i < take; i++) {',
    '        left[n + i] = chunk[2 * (this.offset + i)];',
    '        right[n + i] = chunk[2 * (this.offset + i) + 1];',
    '      }',
    '      n += take; this.offset += take;',
    '      if (this.offset * 2 >= chunk.length) { this.queue.shift(); this.offset = 0; }',
    '    }',
    '    if (n < want) {',
    '      left.fill(0, n); right.fill(0, n);',
    '      if (this.live) this.underruns++;',
    '    }',
    '    this.consumed += n;',
    '    if (++this.quanta % 8 === 0) {',
    '      this.port.postMessage({ consumed: this.consumed, underruns: this.underruns,',
    '                              time: currentTime });',
    '    }',
    '    return true;',
    '  }',
    '}',
    'registerProcessor("dentro-feed", DentroFeed);',
  ].join('\n');

  function noSound(why) {
    s.problem = why;
    s.kind = 'none';
    onProblem('Playing without sound: ' + why + '.');
  }

  // Made before the viewer's gesture, the output stays silent (suspended) until start().
  s.prepare = function () {
    if (s.ctx || s.problem) return;
    var AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) { noSound('this browser has no Web Audio'); return; }
    try {
      s.ctx = new AudioContextClass({ latencyHint: 'playback' });
    } catch (e) {
      noSound('the browser gave no audio output');
      return;
    }
    s.rate = s.ctx.sampleRate;
    var connect = function (node) {
      node.connect(s.ctx.destination);
      s.node = node;
    };
    if (s.ctx.audioWorklet && window.AudioWorkletNode) {
      var url = URL.createObjectURL(new Blob([WORKLET], { type: 'text/javascript' }));
      s.ctx.audioWorklet.addModule(url).then(function () {
        var node = new AudioWorkletNode(s.ctx, 'dentro-feed', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
        node.port.onmessage = function (e) {
          s.consumed = e.data.consumed;
          s.underruns = e.data.underruns;
          s.reportTime = e.data.time;
        };
        s.kind = 'worklet';
        connect(node);
      }).catch(function () {
        noSound('the browser would not run the audio worklet');
      });
    } else {
      startScriptProcessor(connect);
    }
  };

  // Called inside the viewer's gesture, which is what lets a page make sound.
  s.start = function () {
    s.prepare();
    if (!s.ctx) return;
    if (s.ctx.resume && !s.paused) s.ctx.resume();
    // A context that never runs (no output device, a policy) plays nothing: say so.
    setTimeout(function () {
      if (s.ctx.state !== 'running' && !s.paused) {
        noSound('the browser kept the audio ' + s.ctx.state);
      }
    }, 1500);
  };

  function startScriptProcessor(connect) {
    var queue = [], offset = 0, live = false;
    var node = s.ctx.createScriptProcessor(2048, 0, 2);
    node.onaudioprocess = function (e) {
      var left = e.outputBuffer.getChannelData(0), right = e.outputBuffer.getChannelData(1);
      var n = 0;
      while (n < left.length && queue.length > 0) {
        var chunk = queue[0].samples;
        live = queue[0].live;
        var take = Math.min(chunk.length / 2 - offset, left.length - n);
        for (var i = 0; i < take; i++) {
          left[n + i] = chunk[2 * (offset + i)];
          right[n + i] = chunk[2 * (offset + i) + 1];
        }
        n += take; offset += take;
        if (offset * 2 >= chunk.length) { queue.shift(); offset = 0; }
      }
      if (n < left.length) {
        left.fill(0, n); right.fill(0, n);
        if (live) s.underruns++;
      }
      s.consumed += n;
      s.reportTime = s.ctx.currentTime;
    };
    s.post = function (message) { queue.push(message); };
    s.kind = 'script-processor';
    connect(node);
  }

  s.setPaused = function (paused) {
    if (paused === s.paused) return;
    s.paused = paused;
    if (!s.ctx) return;
    if (paused) {
      s.ctx.suspend();
    } else {
      s.ctx.resume();
    }
  };

  // Keeps the queue s.aheadS ahead of what the audio thread has played.
  s.feed = function () {
    if (!s.node || s.kind === 'none' || s.paused || s.ctx.state !== 'running') return;
    var t0 = performance.now();
    var since = Math.max(0, s.ctx.currentTime - s.reportTime);
    var consumed = s.consumed + since * s.rate;
    var queuedS = (s.produced - consumed) / s.rate;
    if (module._dentro_audio_live() !== 0 && queuedS < s.lowestS) s.lowestS = queuedS;
    // The queue came close to running dry: keep more ahead from now on.
    if (queuedS < s.aheadS / 4 && s.aheadS < MOST_AHEAD_S && module._dentro_audio_live()) {
      s.aheadS = Math.min(MOST_AHEAD_S, s.aheadS * 2);
    }
    var target = s.aheadS * s.rate;
    while (s.produced - consumed < target) {
      var live = module._dentro_audio_live() !== 0;
      var ptr = module._dentro_audio_render(CHUNK_FRAMES);
      var samples = new Int16Array(module.HEAP16.buffer, ptr, CHUNK_FRAMES * 2);
      var chunk = new Float32Array(samples.length);
      var peak = 0;
      for (var i = 0; i < samples.length; i++) {
        var v = samples[i] / 32768;
        chunk[i] = v;
        var a = v < 0 ? -v : v;
        if (a > peak) peak = a;
      }
      if (peak > 0) s.nonSilentFrames += CHUNK_FRAMES;
      s.levelPeak = Math.max(s.levelPeak, peak);
      s.levelFrames += CHUNK_FRAMES;
      if (s.levelFrames >= s.rate) {
        s.level = s.levelPeak;
        s.levelPeak = 0;
        s.levelFrames = 0;
      }
      if (s.kind === 'worklet') {
        s.node.port.postMessage({ samples: chunk, live: live }, [chunk.buffer]);
      } else {
        s.post({ samples: chunk, live: live });
      }
      s.produced += CHUNK_FRAMES;
    }
    s.feedMs += performance.now() - t0;
  };

  return s;
};
