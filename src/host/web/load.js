// Downloads the site's files with progress in figures, and says plainly which file could not
// be fetched and why (the server's status, or no network).
//
// The program (dentro.js and dentro.wasm) is needed whole: any failure stops the page with a
// message and a "try again" that fetches only what is still missing. A data file the server
// says is not there (404, 410) is left out, and the show meets it as DOS would, as a missing
// file; any other failure of a data file is a failure like the program's.
//
// The build writes each file's size into SITE_BYTES, so the whole is known before the first
// byte arrives (a server that compresses on the fly sends no usable length of its own).
'use strict';

var DentroLoad = function (names, siteBytes, onProgress) {
  var got = {};        // name -> Uint8Array
  var absent = {};     // name -> status, for data files the server does not have
  var received = {};   // name -> bytes so far

  function total() {
    var sum = 0;
    names.forEach(function (n) { sum += (siteBytes && siteBytes[n.name]) || 0; });
    return sum;
  }
  function report() {
    var sum = 0;
    Object.keys(received).forEach(function (n) { sum += received[n]; });
    onProgress(sum, total());
  }

  function one(file) {
    received[file.name] = 0;
    return fetch(file.name, { cache: 'no-cache' }).then(function (response) {
      if (!response.ok) {
        if (!file.program && (response.status === 404 || response.status === 410)) {
          absent[file.name] = response.status;
          return null;
        }
        throw { file: file.name, status: response.status, text: response.statusText };
      }
      if (!response.body || !response.body.getReader) {
        return response.arrayBuffer().then(function (b) {
          received[file.name] = b.byteLength;
          report();
          return new Uint8Array(b);
        });
      }
      var reader = response.body.getReader(), parts = [], length = 0;
      var pump = function () {
        return reader.read().then(function (r) {
          if (r.done) {
            var bytes = new Uint8Array(length), at = 0;
            parts.forEach(function (p) { bytes.set(p, at); at += p.length; });
            return bytes;
          }
          parts.push(r.value);
          length += r.value.length;
          received[file.name] = length;
          report();
          return pump();
        });
      };
      return pump();
    }, function () {
      throw { file: file.name, status: 0 };
    }).then(function (bytes) {
      if (bytes) got[file.name] = bytes;
    }, function (e) {
      // A body cut off half way is the network's failure too.
      throw e && e.file ? e : { file: file.name, status: 0 };
    });
  }

  // Fetches every file not yet here; resolves when all are, rejects with the failures.
  function fetchMissing() {
    var failures = [];
    var wanted = names.filter(function (n) { return !got[n.name] && !absent[n.name]; });
    report();
    return Promise.all(wanted.map(function (file) {
      return one(file).catch(function (e) {
        received[file.name] = 0;
        failures.push(e);
      });
    })).then(function () {
      report();
      if (failures.length) throw failures;
      return { files: got, absent: absent };
    });
  }

  return { fetchMissing: fetchMissing };
};

// "grimvaul.001: the server answered 404 (Not Found)" / "dentro.wasm: no network".
DentroLoad.describe = function (failure) {
  if (!failure.status) return failure.file + ': no network (the download was cut off or never began)';
  return failure.file + ': the server answered ' + failure.status +
    (failure.text ? ' (' + failure.text + ')' : '');
};

// "412 of 1,280 kB (32%)"
DentroLoad.figures = function (bytes, whole) {
  var kb = function (n) { return Math.round(n / 1000).toLocaleString('en'); };
  if (!whole) return kb(bytes) + ' kB';
  return kb(bytes) + ' of ' + kb(whole) + ' kB (' +
    Math.min(100, Math.floor(100 * bytes / whole)) + '%)';
};
