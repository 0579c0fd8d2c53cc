// The page around the web host: fetches the data files, shows the start cover, draws the
// pictures the host hands over, plays the sound driver's samples, and shows the exit code.
//
// Drawing: the host gives an RGBA picture (320 x 200, or the text screen's 720 x 400) when
// what the monitor shows has changed; the next animation frame scales it in the window's
// two steps: nearest neighbour to the largest whole multiple into the canvas's own pixels,
// then linear to the 4:3 rectangle between black bars, which is the canvas's size on the
// page (the browser's compositor does that step, off the main thread). The layout comes from
// the host's shared code, dentro_layout.
//
// Sound: the page's main thread runs the machine, so it renders the samples too and keeps
// the audio thread's queue some 200 ms ahead, enough that a slow frame doesn't run it dry.
// The queue is an AudioWorklet, or a ScriptProcessor where there's none (pages served over
// plain http from anywhere but localhost get no worklet).
'use strict';

var Dentro = (function () {
  var DATA_FILES = ['grimvaul.001', 'grimvaul.002', 'GRIMVAUL.003', 'GRIMVaul.004'];
  var AUDIO_AHEAD_S = 0.2;
  var AUDIO_CHUNK_FRAMES = 1024;

  var stage = document.getElementById('stage');
  var canvas = document.getElementById('screen');
  var cover = document.getElementById('cover');
  var statusText = document.getElementById('status');
  var exitBox = document.getElementById('exit');
  var codeText = document.getElementById('code');
  var againButton = document.getElementById('again');
  var noteText = document.getElementById('note');
  var fullscreenButton = document.getElementById('fullscreen');

  var ctx = canvas.getContext('2d', { alpha: false });
  var source = document.createElement('canvas');
  var sourceCtx = source.getContext('2d');

  var image = null;            // the latest picture from the host
  var imageFrame = 0, imageGraphics = false, imageSerial = 0;
  var drawnSerial = 0;         // the picture on the canvas
  var pictureDirty = false;    // the picture changed since it was drawn
  var layoutKey = '';          // canvas and picture sizes the layout was made for
  var layout = null;

  // What the tests and measurements read (see tests/web).
  var test = {
    state: 'loading',          // loading, cover, running, ended
    navigationToCoverMs: null,
    startedAt: null,           // performance.now() of the gesture
    machineStartedAt: null,    // performance.now() when the machine was switched on: the
                               // trace's wall_ms count from here
    draws: [],                 // the first draws after a start: {t, frame, graphics}
    presentedFrame: -1,        // machine frame count of the picture on the canvas
    presentedGraphics: false,
    exitCode: null,
    stdout: '',
    drawCount: 0, drawTotalMs: 0, drawMaxMs: 0,
    layout: null,
    scaledCanvas: canvas,      // the whole-multiple step, pixel for pixel
    // True when the canvas shows the latest picture the machine presented (the page draws at
    // the next animation frame, so the end of the show can come a frame before its picture).
    pictureShown: function () { return !pictureDirty && drawnSerial === imageSerial; },
  };

  var audio = {
    ctx: null, node: null, kind: 'none', problem: '',
    rate: 48000,
    produced: 0,               // frames handed to the audio thread
    consumed: 0, reportTime: 0, underruns: 0,
    level: 0,                  // peak of the latest second of samples, 0..1
    levelPeak: 0, levelFrames: 0,
    nonSilentFrames: 0,
  };
  test.audio = audio;

  // --- the module ----------------------------------------------------------------------------

  // The host's exports are called directly: while the show waits, Asyncify would make
  // ccall's answer a promise.
  function withString(text, fn) {
    var size = Module.lengthBytesUTF8(text) + 1;
    var ptr = Module._malloc(size);
    Module.stringToUTF8(text, ptr, size);
    try {
      return fn(ptr);
    } finally {
      Module._free(ptr);
    }
  }

  function putFile(name, bytes) {
    var ptr = Module._malloc(bytes.length || 1);
    Module.HEAPU8.set(bytes, ptr);
    withString(name, function (namePtr) { Module._dentro_put_file(namePtr, ptr, bytes.length); });
    Module._free(ptr);
  }

  function startShow(code) {
    withString(code, function (codePtr) { Module._dentro_start(audio.rate, codePtr); });
  }

  function loadData() {
    // A file that can't be fetched is simply not there: the show meets it as DOS would.
    return Promise.all(DATA_FILES.map(function (name) {
      return fetch(name).then(function (response) {
        if (!response.ok) return null;
        return response.arrayBuffer();
      }).catch(function () { return null; }).then(function (buffer) {
        if (buffer) putFile(name, new Uint8Array(buffer));
      });
    }));
  }

  function ready() {
    loadData().then(function () {
      test.state = 'cover';
      test.navigationToCoverMs = performance.now();
      cover.textContent = 'Click or press a key to start';
      statusText.textContent = 'Ready';
      cover.focus();
    });
  }

  // --- start, end, again ---------------------------------------------------------------------

  function start(event) {
    if (test.state !== 'cover') return;
    if (event.type === 'keydown' && (event.ctrlKey || event.altKey || event.metaKey)) return;
    event.preventDefault();
    test.state = 'running';
    test.startedAt = performance.now();
    cover.hidden = true;
    startAudio();
    startShow(event.type === 'keydown' ? event.code : '');
  }

  function playAgain() {
    if (test.state !== 'ended') return;
    test.state = 'running';
    test.startedAt = performance.now();
    test.exitCode = null;
    test.stdout = '';
    test.draws = [];
    exitBox.hidden = true;
    againButton.hidden = true;
    canvas.focus();
    startShow('');
  }

  // --- drawing -------------------------------------------------------------------------------

  // The host's picture stays in its memory until the next one replaces it: the animation
  // frame copies whichever is latest, so a refresh that is never seen costs no copy.
  var imagePtr = 0, imageWidth = 0, imageHeight = 0;
  function present(ptr, width, height, frame, graphics, serial) {
    imagePtr = ptr;
    imageWidth = width;
    imageHeight = height;
    imageFrame = frame;
    imageGraphics = graphics;
    imageSerial = serial;
    pictureDirty = true;
  }

  // The stage's size in device pixels.
  function stageSize() {
    var dpr = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(stage.clientWidth * dpr)),
            Math.max(1, Math.round(stage.clientHeight * dpr)), dpr];
  }

  function draw() {
    requestAnimationFrame(draw);
    feedAudio();
    if (!imagePtr) return;
    var size = stageSize();
    var key = size.join('x') + ':' + imageWidth + 'x' + imageHeight;
    if (!pictureDirty && key === layoutKey) return;
    var t = performance.now();
    if (key !== layoutKey) {
      var out = Module._dentro_layout(size[0], size[1], imageWidth, imageHeight) >> 2;
      var heap = Module.HEAP32;
      layout = { x: heap[out], y: heap[out + 1], w: heap[out + 2], h: heap[out + 3],
                 multipleX: heap[out + 4], multipleY: heap[out + 5] };
      test.layout = layout;
      layoutKey = key;
      // The linear step: the canvas stretched over the 4:3 rectangle.
      var dpr = size[2];
      canvas.style.left = layout.x / dpr + 'px';
      canvas.style.top = layout.y / dpr + 'px';
      canvas.style.width = layout.w / dpr + 'px';
      canvas.style.height = layout.h / dpr + 'px';
      canvas.width = imageWidth * layout.multipleX;
      canvas.height = imageHeight * layout.multipleY;
    }
    if (!image || image.width !== imageWidth || image.height !== imageHeight) {
      image = new ImageData(imageWidth, imageHeight);
      source.width = imageWidth;
      source.height = imageHeight;
    }
    image.data.set(Module.HEAPU8.subarray(imagePtr, imagePtr + imageWidth * imageHeight * 4));
    sourceCtx.putImageData(image, 0, 0);
    pictureDirty = false;
    // The nearest-neighbour step.
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(source, 0, 0, canvas.width, canvas.height);

    drawnSerial = imageSerial;
    test.presentedFrame = imageFrame;
    test.presentedGraphics = imageGraphics;
    var spent = performance.now() - t;
    test.drawCount++;
    test.drawTotalMs += spent;
    if (spent > test.drawMaxMs) test.drawMaxMs = spent;
    if (test.draws.length < 400) test.draws.push({ t: t, frame: imageFrame, graphics: imageGraphics });
  }

  // --- sound ---------------------------------------------------------------------------------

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
    audio.problem = why;
    audio.kind = 'none';
    noteText.textContent = 'Playing without sound: ' + why + '.';
  }

  // Called inside the viewer's gesture, which is what lets a page make sound.
  function startAudio() {
    if (audio.ctx) return;
    var AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) { noSound('this browser has no Web Audio'); return; }
    try {
      audio.ctx = new AudioContextClass();
    } catch (e) {
      noSound('the browser gave no audio output (' + e.message + ')');
      return;
    }
    audio.rate = audio.ctx.sampleRate;
    if (audio.ctx.resume) audio.ctx.resume();
    var connect = function (node) {
      node.connect(audio.ctx.destination);
      audio.node = node;
    };
    if (audio.ctx.audioWorklet && window.AudioWorkletNode) {
      var url = URL.createObjectURL(new Blob([WORKLET], { type: 'text/javascript' }));
      audio.ctx.audioWorklet.addModule(url).then(function () {
        var node = new AudioWorkletNode(audio.ctx, 'dentro-feed', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
        node.port.onmessage = function (e) {
          audio.consumed = e.data.consumed;
          audio.underruns = e.data.underruns;
          audio.reportTime = e.data.time;
        };
        audio.kind = 'worklet';
        connect(node);
      }).catch(function (e) {
        noSound('the audio worklet did not load (' + e.message + ')');
      });
    } else {
      startScriptProcessor(connect);
    }
    // A context that never runs (no output device, a policy) plays nothing: say so.
    setTimeout(function () {
      if (audio.ctx.state !== 'running') noSound('the browser kept the audio ' + audio.ctx.state);
    }, 1500);
  }

  function startScriptProcessor(connect) {
    var queue = [], offset = 0, live = false;
    var node = audio.ctx.createScriptProcessor(2048, 0, 2);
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
        if (live) audio.underruns++;
      }
      audio.consumed += n;
      audio.reportTime = audio.ctx.currentTime;
    };
    audio.post = function (message) { queue.push(message); };
    audio.kind = 'script-processor';
    connect(node);
  }

  function feedAudio() {
    if (!audio.node || audio.kind === 'none' || test.state === 'loading') return;
    var since = Math.max(0, audio.ctx.currentTime - audio.reportTime);
    var consumed = audio.consumed + since * audio.rate;
    var target = AUDIO_AHEAD_S * audio.rate;
    while (audio.produced - consumed < target) {
      var live = Module._dentro_audio_live() !== 0;
      var ptr = Module._dentro_audio_render(AUDIO_CHUNK_FRAMES);
      var samples = new Int16Array(Module.HEAP16.buffer, ptr, AUDIO_CHUNK_FRAMES * 2);
      var chunk = new Float32Array(samples.length);
      var peak = 0;
      for (var i = 0; i < samples.length; i++) {
        var v = samples[i] / 32768;
        chunk[i] = v;
        var a = v < 0 ? -v : v;
        if (a > peak) peak = a;
      }
      if (peak > 0) audio.nonSilentFrames += AUDIO_CHUNK_FRAMES;
      audio.levelPeak = Math.max(audio.levelPeak, peak);
      audio.levelFrames += AUDIO_CHUNK_FRAMES;
      if (audio.levelFrames >= audio.rate) {
        audio.level = audio.levelPeak;
        audio.levelPeak = 0;
        audio.levelFrames = 0;
      }
      if (audio.kind === 'worklet') {
        audio.node.port.postMessage({ samples: chunk, live: live }, [chunk.buffer]);
      } else {
        audio.post({ samples: chunk, live: live });
      }
      audio.produced += AUDIO_CHUNK_FRAMES;
    }
  }

  // --- fullscreen ----------------------------------------------------------------------------

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(function () {});
    }
  }

  // --- wiring --------------------------------------------------------------------------------

  cover.addEventListener('click', start);
  window.addEventListener('keydown', start);
  againButton.addEventListener('click', playAgain);
  fullscreenButton.addEventListener('click', toggleFullscreen);
  stage.addEventListener('dblclick', toggleFullscreen);
  // The timer keeps the sound fed while animation frames don't come (a hidden tab).
  setInterval(feedAudio, 20);
  requestAnimationFrame(draw);

  window.Module = {
    noInitialRun: false,
    onRuntimeInitialized: ready,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    onAbort: function (what) {
      cover.hidden = false;
      cover.textContent = 'The show could not run in this browser (' + what + ').';
    },
  };
  if (typeof WebAssembly !== 'object') {
    cover.textContent = 'This browser has no WebAssembly: the show needs it.';
  }

  return {
    present: present,
    drawnSerial: function () { return drawnSerial; },
    stdout: function (text) { test.stdout += text; },
    note: function (text) {
      noteText.textContent = (noteText.textContent ? noteText.textContent + ' ' : '') + text;
    },
    running: function (clockStartMs) {
      test.machineStartedAt = clockStartMs;
      statusText.textContent = 'Playing';
    },
    ended: function (code) {
      test.state = 'ended';
      test.exitCode = code;
      codeText.textContent = String(code);
      exitBox.hidden = false;
      againButton.hidden = false;
      statusText.textContent = 'The show has ended';
    },
    test: test,
    // Reads of the machine for the tests.
    frameCount: function () { return Module._dentro_frame_count(); },
    trace: function () { return Module.UTF8ToString(Module._dentro_trace()); },
    textRow: function (row) { return Module.UTF8ToString(Module._dentro_text_row(row)); },
    work: function () {
      var p = Module._dentro_work() >> 3;
      return { refreshes: Module.HEAPF64[p], busyMs: Module.HEAPF64[p + 1],
               maxBusyMs: Module.HEAPF64[p + 2] };
    },
  };
})();
