// What the page checks report through: every check is counted, and finish() writes "PASS n" or
// the failures into #result for the test runner.
window.PageChecks = (function () {
  'use strict';
  var failures = [];
  var checks = 0;
  return {
    check: function (ok, what) {
      checks += 1;
      if (!ok) { failures.push(what); }
    },
    finish: function () {
      document.getElementById('result').textContent =
        failures.length === 0 ? 'PASS ' + checks : 'FAIL\n' + failures.join('\n');
    }
  };
})();
