// Loads the receipt the runner made (?receipt=PATH of a script setting window.REAL_RECEIPT)
// before the page checks or the screenshot run; they wait on window.receiptReady.
(function () {
  'use strict';
  var path = new URLSearchParams(location.search).get('receipt');
  window.receiptReady = new Promise(function (resolve, reject) {
    if (!path) { reject(new Error('no ?receipt= given')); return; }
    var script = document.createElement('script');
    script.src = 'file://' + path;
    script.onload = function () { resolve(); };
    script.onerror = function () { reject(new Error('cannot load ' + path)); };
    document.head.appendChild(script);
  });
})();
