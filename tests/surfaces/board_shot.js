// Renders one fixture (?fixture=NAME) as the dropdown would: embedded, transparent, as tall as
// the page reports.
(function () {
  'use strict';
  var name = new URLSearchParams(location.search).get('fixture') || 'busy';
  var frame = document.getElementById('frame');
  frame.addEventListener('load', function () {
    var win = frame.contentWindow;
    win.tolvinHost = { postMessage: function (message, height) {
      if (message === 'boardHeight') { frame.style.height = height + 'px'; }
    } };
    win.document.documentElement.classList.add('embedded');
    win.document.documentElement.style.background = 'transparent';
    win.document.body.style.background = 'transparent';
    var hint = win.document.querySelector('.demo-hint');
    if (hint) { hint.style.display = 'none'; }
    win.renderFeed(JSON.parse(JSON.stringify(window.BOARD_FIXTURES[name])));
  });
})();
