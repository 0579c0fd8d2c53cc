// The page around the web host: downloads the program and the data files (load.js), shows
// the cover, draws the pictures the host hands over, plays the sound driver's samples
// (sound.js), takes keys and taps on the screen, pauses, and says what happens in words a
// visitor (and a screen reader) can follow.
//
// Drawing: the host gives an RGBA picture (320 x 200, or the text screen's 720 x 400) when
// what the monitor shows has changed; the next animation frame scales it in the window's
// two steps: nearest neighbour to the largest whole multiple into the canvas's own pixels,
// then linear to the 4:3 rectangle between black bars, which is the canvas's size on the
// page (the browser's compositor does that step, off the main thread). The layout comes from
// the host's shared code, dentro_layout.
//
// Keys reach the show only while the screen has focus; Tab and the buttons keep their
// ordinary meaning. The page never assumes it is the top window, so it embeds in an iframe.
'use strict';

var Dentro = (function () {
  var DATA_FILES = ['grimvaul.001', 'grimvaul.002', 'GRIMVAUL.003', 'GRIMVaul.004'];
  // Each file's size, written in by the build (null when the page is used unbuilt).
  var SITE_BYTES = /*SITE_BYTES*/null;

  var $ = function (id) { return document.getElementById(id); };
  var stage = $('stage'), canvas = $('screen'), cover = $('cover');
  var progressText = $('progress'), problemText = $('problem'), motionText = $('motion');
  var retryButton = $('retry'), startButton = $('start'), calmButton = $('start-calm');
  var statusText = $('status'), linesBox = $('lines');
  var againButton = $('again'), pauseButton = $('pause'), fullscreenButton = $('fullscreen');

  var ctx = canvas.getContext('2d', { alpha: false });
  var source = document.createElement('canvas');
  var sourceCtx = source.getContext('2d');

  var touch = navigator.maxTouchPoints > 0 ||
    (window.matchMedia && matchMedia('(pointer: coarse)').matches);
  var reducedMotion = window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches;

  var Module = null;
  var image = null;            // the latest picture from the host
  var imageFrame = 0, imageGraphics = false, imageSerial = 0;
  var drawnSerial = 0;         // the picture on the canvas
  var pictureDirty = false;    // the picture changed since it was drawn
  var layoutKey = '';          // canvas and picture sizes the layout was made for
  var layout = null;
  var userPaused = false;      // the viewer's pause (the button)
  var hiddenPaused = false;    // the page's own, while the tab is in the background
  var notes = [];

  // What the tests and measurements read (see tests/web).
  var test = {
    state: 'loading',          // loading, problem, cover, running, ended
    navigationToCoverMs: null,
    progress: [],              // [bytes, whole] as the download went
    startedAt: null,           // performance.now() of the gesture
    machineStartedAt: null,    // performance.now() when the machine was switched on: the
                               // trace's wall_ms count from here
    draws: [],                 // the first draws after a start: {t, frame, graphics}
    presentedFrame: -1,        // machine frame count of the picture on the canvas
    presentedGraphics: false,
    paused: false,             // the machine is held
    exitCode: null,
    stdout: '',
    drawCount: 0, drawTotalMs: 0, drawMaxMs: 0,
    mainThreadMs: 0,           // all the page's own main-thread work (see countWork)
    layout: null,
    scaledCanvas: canvas,      // the whole-multiple step, pixel for pixel
    // True when the canvas shows the latest picture the machine presented (the page draws at
    // the next animation frame, so the end of the show can come a frame before its picture).
    pictureShown: function () { return !pictureDirty && drawnSerial === imageSerial; },
  };

  var sound = DentroSound({
    _dentro_audio_live: function () { return Module._dentro_audio_live(); },
    _dentro_audio_render: function (n) { return Module._dentro_audio_render(n); },
    get HEAP16() { return Module.HEAP16; },
  }, function (why) { note(why); });
  test.audio = sound;

  // --- words -----------------------------------------------------------------------------

  function say(text) {
    statusText.textContent = text;
  }

  function note(text) {
    notes.push(text);
    statusText.title = notes.join(' ');
    var p = document.createElement('p');
    p.className = 'note';
    p.textContent = text;
    linesBox.appendChild(p);
    $('notes').textContent = notes.join(' ');
    $('notes').hidden = false;
  }

  // The exit code in words, as the README's table has it.
  function exitWords(code) {
    if (code === 0) return 'ended normally';
    if (code === 255) return 'stopped with Ctrl+Break';
    var what = {
      2: 'a data file is missing', 3: 'a folder is missing', 4: 'too many files are open',
      5: 'a data file is read-only', 100: 'a data file is too short',
      203: 'not enough memory for the music player',
      204: 'the music player\'s memory was given back wrongly',
    }[code];
    if (!what && code >= 150 && code <= 162) what = 'a disk error';
    return (what || 'the show stopped with an error') + ', error ' + code;
  }

  // --- the module --------------------------------------------------------------------------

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

  // --- loading -----------------------------------------------------------------------------

  var loader = DentroLoad(
    [{ name: 'dentro.js', program: true }, { name: 'dentro.wasm', program: true }]
      .concat(DATA_FILES.map(function (n) { return { name: n }; })),
    SITE_BYTES,
    function (bytes, whole) {
      if (test.state !== 'loading') return;
      var figures = DentroLoad.figures(bytes, whole);
      progressText.textContent = 'Loading: ' + figures;
      say('Loading ' + figures);
      if (test.progress.length < 1000) test.progress.push([bytes, whole]);
    });

  function load() {
    test.state = 'loading';
    problemText.hidden = true;
    retryButton.hidden = true;
    progressText.hidden = false;
    loader.fetchMissing().then(startModule, function (failures) {
      failed('The show could not be downloaded.', failures.map(DentroLoad.describe));
    });
  }

  function failed(what, details) {
    test.state = 'problem';
    progressText.hidden = true;
    problemText.hidden = false;
    problemText.textContent = what + (details.length ? ' ' + details.join('; ') + '.' : '');
    say('Download failed: ' + (details.length ? details.join('; ') : what));
    retryButton.hidden = false;
    retryButton.focus();
  }

  function startModule(result) {
    if (typeof WebAssembly !== 'object') {
      problem('This browser cannot run the show: it needs WebAssembly.');
      return;
    }
    Object.keys(result.absent).forEach(function (name) {
      note(name + ' is not on the server (' + result.absent[name] + '): the show will ' +
           'find it missing.');
    });
    Module = window.Module = {
      noInitialRun: false,
      instantiateWasm: function (imports, done) {
        WebAssembly.instantiate(result.files['dentro.wasm'], imports).then(function (r) {
          done(r.instance, r.module);
        }, function () {
          problem('This browser could not start the show.');
        });
        return {};
      },
      onRuntimeInitialized: function () {
        DATA_FILES.forEach(function (name) {
          if (result.files[name]) putFile(name, result.files[name]);
        });
        ready();
      },
      print: function (text) { console.log(text); },
      printErr: function (text) { console.warn(text); },
      onAbort: function () {
        problem(test.state === 'running'
          ? 'The show stopped because of a fault in the page. Reloading the page starts again.'
          : 'This browser could not start the show.');
      },
    };
    countTimers();
    var script = document.createElement('script');
    script.src = URL.createObjectURL(new Blob([result.files['dentro.js']],
                                              { type: 'text/javascript' }));
    document.body.appendChild(script);
  }

  // A problem no retry mends.
  function problem(text) {
    test.state = 'problem';
    cover.hidden = false;
    progressText.hidden = true;
    problemText.hidden = false;
    problemText.textContent = text;
    startButton.hidden = calmButton.hidden = true;
    say(text);
  }

  function ready() {
    test.state = 'cover';
    test.navigationToCoverMs = performance.now();
    progressText.hidden = true;
    startButton.hidden = false;
    startButton.textContent = (touch ? 'Tap' : 'Click') + ' or press a key to start';
    if (reducedMotion) {
      motionText.hidden = false;
      calmButton.hidden = false;
      startButton.textContent = 'Start with the plasma';
      calmButton.focus();
    } else {
      startButton.focus();
    }
    say('Ready');
    // The show runs once unseen while the visitor reads the cover, and the sound output is
    // made ready (it starts playing only with the visitor's gesture): the click then has
    // little left to do.
    Module._dentro_warm_up();
    sound.prepare();
  }

  // --- start, end, again -------------------------------------------------------------------

  function startShow(code, keyWaiting) {
    withString(code, function (codePtr) {
      Module._dentro_start(sound.rate, codePtr, keyWaiting ? 1 : 0);
    });
  }

  function start(code, calm) {
    if (test.state !== 'cover') return;
    test.state = 'running';
    test.startedAt = performance.now();
    cover.hidden = true;
    canvas.focus();
    sound.start();
    linesBox.textContent = '';
    startShow(code, calm);
  }

  function playAgain() {
    if (test.state !== 'ended') return;
    test.state = 'running';
    test.startedAt = performance.now();
    test.exitCode = null;
    test.stdout = '';
    test.draws = [];
    againButton.hidden = true;
    linesBox.textContent = '';
    canvas.focus();
    startShow('', false);
  }

  // Keys on the cover: any key but Tab (and the browser's own shortcuts) starts; a focused
  // button takes Enter and Space itself.
  function coverKey(event) {
    if (test.state !== 'cover' || event.defaultPrevented) return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (/^(Tab|Shift|Control|Alt|Meta|CapsLock|NumLock|ScrollLock|F\d+|ContextMenu)/.test(event.code || event.key)) return;
    var focus = document.activeElement;
    if (focus && focus.tagName === 'BUTTON' && focus !== startButton &&
        (event.key === 'Enter' || event.key === ' ')) return;
    if (focus && focus !== document.body && focus !== startButton && focus !== calmButton &&
        focus !== cover && focus !== canvas) return;
    event.preventDefault();
    start(event.code || '', reducedMotion && focus !== startButton);
  }

  // --- keys and taps on the screen ---------------------------------------------------------

  function modifiers(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
  }

  function screenKeyDown(e) {
    if (test.state !== 'running' || e.key === 'Tab') return;
    // The Pause key pauses, as in the window; with Ctrl it is Ctrl+Break, the show's.
    if (e.code === 'Pause' && !e.ctrlKey) {
      e.preventDefault();
      togglePause();
      return;
    }
    var taken = withString(e.code || '', function (code) {
      return withString(e.key || '', function (key) {
        return Module._dentro_key_down(code, key, modifiers(e));
      });
    });
    if (taken) e.preventDefault();
  }

  function screenKeyUp(e) {
    if (!Module || test.state === 'loading') return;
    withString(e.code || '', function (code) {
      withString(e.key || '', function (key) { Module._dentro_key_up(code, key, modifiers(e)); });
    });
  }

  function screenTap() {
    if (test.state !== 'running') return;
    Module._dentro_tap();
  }

  // --- pause -------------------------------------------------------------------------------

  function askPause() {
    if (test.state === 'running') Module._dentro_pause(userPaused || hiddenPaused ? 1 : 0);
  }

  function togglePause() {
    if (test.state !== 'running') return;
    userPaused = !userPaused;
    pauseButton.setAttribute('aria-pressed', String(userPaused));
    pauseButton.textContent = userPaused ? 'resume' : 'pause';
    askPause();
  }

  function visibility() {
    var hidden = document.visibilityState === 'hidden';
    if (hidden === hiddenPaused || test.state !== 'running') return;
    hiddenPaused = hidden;
    // The music stops at once; the machine at its next refresh.
    if (hidden) sound.setPaused(true);
    askPause();
  }

  function pausedWords() {
    return hiddenPaused && !userPaused ? 'Paused while the page is in the background'
                                       : 'Paused';
  }

  // --- drawing -----------------------------------------------------------------------------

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
    var t = performance.now();
    if (Module && test.state !== 'loading') sound.feed();
    if (imagePtr) drawPicture(t);
    test.mainThreadMs += performance.now() - t;
  }

  function drawPicture(t) {
    var size = stageSize();
    var key = size.join('x') + ':' + imageWidth + 'x' + imageHeight;
    if (!pictureDirty && key === layoutKey) return;
    var started = performance.now();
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
    var spent = performance.now() - started;
    test.drawCount++;
    test.drawTotalMs += spent;
    if (spent > test.drawMaxMs) test.drawMaxMs = spent;
    if (test.draws.length < 400) test.draws.push({ t: t, frame: imageFrame, graphics: imageGraphics });
  }

  // The machine runs in the timer callbacks its waits set (Asyncify winds the show's stack
  // back in one, and out again at the next wait): timing them, with the page's animation
  // frames, audio timer and event handlers, counts all the page's main-thread work.
  function countTimers() {
    var plain = window.setTimeout;
    window.setTimeout = function (fn, ms) {
      if (typeof fn !== 'function') return plain.apply(window, arguments);
      var rest = Array.prototype.slice.call(arguments, 2);
      return plain.call(window, function () {
        var t = performance.now();
        try {
          fn.apply(window, rest);
        } finally {
          test.mainThreadMs += performance.now() - t;
        }
      }, ms);
    };
  }
  function counted(fn) {
    return function (e) {
      var t = performance.now();
      try {
        return fn(e);
      } finally {
        test.mainThreadMs += performance.now() - t;
      }
    };
  }

  // --- fullscreen --------------------------------------------------------------------------

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(function () {});
    }
  }

  // --- wiring ------------------------------------------------------------------------------

  // An embedding page that does not allow fullscreen gets no button for it.
  if (!document.fullscreenEnabled) fullscreenButton.hidden = true;
  cover.addEventListener('click', function (e) {
    if (e.target === calmButton || e.target === retryButton) return;
    start('', reducedMotion && e.target !== startButton);
  });
  calmButton.addEventListener('click', function () { start('', true); });
  retryButton.addEventListener('click', load);
  window.addEventListener('keydown', coverKey);
  canvas.addEventListener('keydown', counted(screenKeyDown));
  canvas.addEventListener('keyup', screenKeyUp);
  canvas.addEventListener('click', counted(screenTap));
  againButton.addEventListener('click', playAgain);
  pauseButton.addEventListener('click', togglePause);
  fullscreenButton.addEventListener('click', toggleFullscreen);
  stage.addEventListener('dblclick', toggleFullscreen);
  document.addEventListener('visibilitychange', visibility);
  // The timer keeps the sound fed while animation frames don't come (a hidden tab).
  setInterval(counted(function () { if (Module && test.state !== 'loading') sound.feed(); }), 20);
  requestAnimationFrame(draw);
  load();

  return {
    present: present,
    drawnSerial: function () { return drawnSerial; },
    stdout: function (text) {
      test.stdout += text;
      var p = document.createElement('p');
      p.textContent = text.trim();
      linesBox.appendChild(p);
    },
    line: function (row, text) {
      if (!text.trim()) return;
      var p = document.createElement('p');
      p.textContent = text;
      linesBox.appendChild(p);
    },
    note: note,
    running: function (clockStartMs) {
      test.machineStartedAt = clockStartMs;
      pauseButton.disabled = false;
      pauseButton.hidden = false;
      say('Playing');
      // The tab went into the background before the machine was there to hold.
      if (userPaused || hiddenPaused) askPause();
    },
    paused: function (held) {
      test.paused = held;
      if (!held && userPaused) {
        // A break ended the pause (the show goes on to act on it).
        userPaused = false;
        pauseButton.setAttribute('aria-pressed', 'false');
        pauseButton.textContent = 'pause';
      }
      say(held ? pausedWords() : 'Playing');
    },
    soundPaused: function (held) { sound.setPaused(held); },
    feedSound: function () { if (test.state === 'running') sound.feed(); },
    ended: function (code) {
      test.state = 'ended';
      test.exitCode = code;
      test.paused = false;
      userPaused = hiddenPaused = false;
      pauseButton.disabled = true;
      pauseButton.hidden = true;
      pauseButton.textContent = 'pause';
      pauseButton.setAttribute('aria-pressed', 'false');
      againButton.hidden = false;
      statusText.innerHTML = '';
      var head = document.createElement('span');
      head.className = 'long';
      head.textContent = 'The show has ended: ';
      statusText.appendChild(head);
      statusText.appendChild(document.createTextNode(exitWords(code) + ' '));
      var number = document.createElement('span');
      number.id = 'code';
      number.textContent = '(exit code ' + code + ')';
      statusText.appendChild(number);
    },
    test: test,
    // Reads of the machine for the tests.
    frameCount: function () { return Module._dentro_frame_count(); },
    refreshCount: function () { return Module._dentro_refresh_count(); },
    trace: function () { return Module.UTF8ToString(Module._dentro_trace()); },
    textRow: function (row) { return Module.UTF8ToString(Module._dentro_text_row(row)); },
    work: function () {
      var p = Module._dentro_work() >> 3;
      return { refreshes: Module.HEAPF64[p], busyMs: Module.HEAPF64[p + 1],
               maxBusyMs: Module.HEAPF64[p + 2] };
    },
  };
})();
