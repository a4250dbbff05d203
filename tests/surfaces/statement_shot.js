// Draws one fixture (?fixture=NAME) in the statement page at the window's size, scrolled down
// by ?scroll=PIXELS when given.
(function () {
  'use strict';
  var query = new URLSearchParams(location.search);
  var name = query.get('fixture') || 'real';
  var scroll = Number(query.get('scroll')) || 0;
  var frame = document.getElementById('frame');
  var loaded = new Promise(function (resolve) { frame.addEventListener('load', resolve); });
  Promise.all([loaded, window.receiptReady]).then(function () {
    if (name !== 'none') { frame.contentWindow.renderReceipt(window.STATEMENT_FIXTURES[name]()); }
    frame.contentWindow.scrollTo(0, scroll);
  });
})();
