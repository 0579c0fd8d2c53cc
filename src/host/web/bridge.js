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
  dentro_js_running: function (clockStartMs) {
    Dentro.running(clockStartMs);
  },
  dentro_js_note: function (text) {
    Dentro.note(UTF8ToString(text));
  },
  dentro_js_ended: function (code) {
    Dentro.ended(code);
  },
});
