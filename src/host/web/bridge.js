// The calls the web host makes into its page (page.js defines `Dentro`, the page's side).
mergeInto(LibraryManager.library, {
  dentro_js_present: function (rgba, width, height, frame, graphics, serial) {
    Dentro.present(rgba, width, height, frame, graphics !== 0, serial);
  },
  dentro_js_drawn: function () {
    return Dentro.drawnSerial();
  },
  dentro_js_stdout: function (bytes, length) {
    Dentro.stdout(UTF8ToString(bytes, length));
  },
  dentro_js_line: function (row, bytes, length) {
    // Code page 437 text; the show's own lines are ASCII.
    var text = '';
    for (var i = 0; i < length; i++) text += String.fromCharCode(HEAPU8[bytes + i]);
    Dentro.line(row, text);
  },
  dentro_js_running: function (clockStartMs) {
    Dentro.running(clockStartMs);
  },
  dentro_js_paused: function (paused) {
    Dentro.paused(paused !== 0);
  },
  dentro_js_sound_paused: function (paused) {
    Dentro.soundPaused(paused !== 0);
  },
  dentro_js_refresh: function () {
    Dentro.feedSound();
  },
  dentro_js_note: function (text) {
    Dentro.note(UTF8ToString(text));
  },
  dentro_js_ended: function (code) {
    Dentro.ended(code);
  },
});
