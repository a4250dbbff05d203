// How the board and the statement write money and token counts, so both pages show one figure
// the same way. Only a damaged feed or receipt holds figures past 2^53; they show as the
// largest exact one rather than as "1e+21" or "NaN".
(function () {
  'use strict';

  function num(v) {
    if (typeof v !== 'number' || !isFinite(v)) { return 0; }
    return Math.max(-Number.MAX_SAFE_INTEGER, Math.min(Number.MAX_SAFE_INTEGER, v));
  }
  function grouped(n) {
    var whole = Math.trunc(num(n));
    var sign = whole < 0 ? '-' : '';
    return sign + String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }
  function usd(v) {
    var n = num(v);
    var cents = Math.round(Math.abs(n) * 100);
    var text = grouped(Math.floor(cents / 100)) + '.' + String(cents % 100).padStart(2, '0');
    return (n < 0 && cents > 0 ? '-$' : '$') + text;
  }
  // The avoidable figure, written as the status item writes it so that one value reads the same
  // on the panel and on the board: cut down, never rounded up, to the cent below $100 and to
  // the dollar from there ($1.80 for 1.8055; $1,234 for 1,234.56).
  function usdFloor(v) {
    var n = num(v);
    var size = Math.abs(n);
    var text;
    var shown;
    if (size < 100) {
      var cents = Math.floor(size * 100 + 0.000001);
      shown = cents > 0;
      text = grouped(Math.floor(cents / 100)) + '.' + String(cents % 100).padStart(2, '0');
    } else {
      var dollars = Math.floor(size + 0.000001);
      shown = true;
      text = grouped(dollars);
    }
    return (n < 0 && shown ? '-$' : '$') + text;
  }
  function tokens(v) {
    var n = num(v);
    if (n < 1000) { return String(Math.round(n)); }
    if (n < 1e6) { return Math.round(n / 1000) + 'K'; }
    if (n < 1e9) { return (n / 1e6).toFixed(1) + 'M'; }
    return (n / 1e9).toFixed(1) + 'B';
  }

  window.TolvinFigures = Object.freeze({
    num: num, grouped: grouped, usd: usd, usdFloor: usdFloor, tokens: tokens
  });
})();
