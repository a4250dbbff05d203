// Receipts for the statement page checks. The real one is made by the runner with
// `tolvind receipt --json` on a generated history and loaded as window.REAL_RECEIPT; these
// are built from it.
(function () {
  'use strict';
  function clone(o) { return JSON.parse(JSON.stringify(o)); }
  var EVIL = '<img src=x onerror="window.pwned=1">\u202Eevil\u202C\nline';

  window.STATEMENT_FIXTURES = {
    real: function () { return clone(window.REAL_RECEIPT); },
    // Every text a transcript can reach, made hostile.
    hostile: function () {
      var r = clone(window.REAL_RECEIPT);
      r.by_model.forEach(function (m) { m.model = EVIL + m.model; });
      r.by_project.forEach(function (p) { p.project = EVIL; });
      r.top_sessions.forEach(function (s) { s.project = EVIL; s.sessionId = '\u202E' + s.sessionId; });
      r.waste.categories.forEach(function (c) {
        c.detail_lines.push({ text: EVIL, usd: 0.01, session_id: '<b>id</b>' });
      });
      r.flags.unknown_models.push(EVIL);
      r.by_day.push({ date: EVIL, spent_usd: 1 });
      return r;
    },
    // What an older or smaller receipt may hold: no optional parts, empty lists.
    minimal: function () {
      return {
        schema: 'tolvin.receipt.v1', generated_at: '2026-02-01T10:00:00Z',
        period: { from: '2026-01-01T00:00:00Z', to: '2026-02-01T00:00:00Z' },
        totals: { turns: 0, sessions: 0, projects: 0, spent_usd: 0,
                  tokens: { input: 0, output: 0, cache_read: 0, cache_write: 0 } },
        by_model: [], by_project: [], by_day: [],
        waste: { total_usd: 0, overlap_note: '', categories: [], diagnostics_raw_usd: {} },
        mac_first: { total_usd: 0, categories: [], media_loops: { loops: [] } },
        fair_usd: 0, top_sessions: [], flags: { unknown_models: [], pricing_note: '' }
      };
    },
    // Many detail lines and days, big figures.
    long: function () {
      var r = clone(window.REAL_RECEIPT);
      var cat = r.waste.categories[0];
      for (var i = 0; i < 40; i++) {
        cat.detail_lines.push({ text: 'project-' + i + ': a long detail line that has to shorten ' +
          'with an ellipsis rather than wrap onto the figure', usd: 1234567.891 - i, session_id: 'abcdef0123456789' });
      }
      for (var d = 1; d <= 28; d++) {
        r.by_day.push({ date: '2026-02-' + String(d).padStart(2, '0'), spent_usd: d * 3.7 });
      }
      r.totals.spent_usd = 98765432.1;
      return r;
    }
  };
})();
