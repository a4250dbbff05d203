// Checks of the statement page as the window drives it: a real receipt, a newer one drawn over
// it, hostile texts, a minimal receipt and values that are no receipt. Writes "PASS n" or the
// failures into #result for the test runner.
(function () {
  'use strict';
  var check = window.PageChecks.check;
  var finish = window.PageChecks.finish;
  function usd(n) {
    var cents = Math.round(Math.abs(n) * 100);
    var whole = String(Math.floor(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return '$' + whole + '.' + String(cents % 100).padStart(2, '0');
  }

  var frame = document.getElementById('frame');
  var loaded = new Promise(function (resolve) { frame.addEventListener('load', resolve); });
  Promise.all([loaded, window.receiptReady]).then(function () {
    var win = frame.contentWindow;
    var doc = win.document;
    var F = window.STATEMENT_FIXTURES;
    var parts = function () { return doc.getElementById('statement-parts'); };
    var sectionNamed = function (name) {
      return doc.querySelector('#statement-parts > section[aria-label="' + name + '"]');
    };
    var rowsOf = function (name) {
      var s = sectionNamed(name);
      return s ? Array.prototype.slice.call(s.querySelectorAll('.row')) : [];
    };
    var labels = function (name) { return rowsOf(name).map(function (r) { return r.querySelector('.row-label').textContent; }); };
    var real = F.real();
    check(real.schema === 'tolvin.receipt.v1', 'the runner made a v1 receipt');
    check(real.totals.turns > 0 && real.by_model.length > 1 && real.waste.categories.length > 0,
          'the generated receipt has turns, models and waste');

    check(typeof win.renderReceipt === 'function', 'renderReceipt is defined');
    check(!doc.getElementById('statement-empty').hidden, 'before a receipt: the empty line shows');
    check(parts().children.length === 0, 'before a receipt: no parts');

    win.renderReceipt(real);
    check(doc.getElementById('statement-empty').hidden, 'real: the empty line hides');
    var wasteText = sectionNamed('waste, itemized').textContent;
    check(real.waste.overlap_note !== '' && !/v1\.\d|\b[WR]\d\b/.test(wasteText),
          'real: the overlap note is in the statement\'s words, no internal codes: ' + wasteText);
    check(doc.getElementById('your-number').textContent ===
          usd(real.waste.total_usd + real.mac_first.total_usd), 'real: your number is waste + computer first');
    check(doc.getElementById('fair-usd').textContent === usd(real.fair_usd), 'real: fair spend');
    ['totals', 'by model', 'by project', 'by day', 'waste, itemized', 'if your computer looked first',
     'top chats', 'flags'].forEach(function (name) { check(sectionNamed(name) !== null, 'real: section ' + name); });
    ['your own words', 'switch tax', 'auto-compactions'].forEach(function (name) {
      check((sectionNamed(name) !== null) === (real[{ 'your own words': 'typed_share', 'switch tax': 'switch_tax',
        'auto-compactions': 'auto_compactions' }[name]] !== undefined), 'real: section ' + name + ' when present');
    });
    check(rowsOf('totals')[0].querySelector('.row-value').textContent === usd(real.totals.spent_usd), 'real: spent');
    check(labels('by model').join('|') === real.by_model.map(function (m) { return m.model; }).join('|'),
          'real: one row per model in order');
    check(labels('by project').length === real.by_project.length, 'real: one row per project');
    check(sectionNamed('by day').querySelectorAll('.day').length === real.by_day.length, 'real: one bar per day');
    var wasteLabels = labels('waste, itemized');
    real.waste.categories.forEach(function (c) {
      check(wasteLabels.indexOf(c.label) >= 0, 'real: waste category ' + c.label);
      var shown = Math.min(5, c.detail_lines.length);
      for (var i = 0; i < shown; i++) {
        check(wasteLabels.indexOf(c.detail_lines[i].text) >= 0, 'real: waste line ' + c.detail_lines[i].text);
      }
    });
    real.mac_first.categories.forEach(function (c) {
      check(labels('if your computer looked first').indexOf(c.label) >= 0, 'real: computer-first category ' + c.label);
    });
    check(labels('top chats').length === real.top_sessions.length, 'real: one row per top chat');
    check(sectionNamed('flags').textContent.indexOf(real.flags.pricing_note) >= 0, 'real: pricing note');
    real.flags.unknown_models.forEach(function (m) {
      check(labels('flags').indexOf(m) >= 0, 'real: unknown model ' + m);
    });
    check(doc.getElementById('statement-period').textContent.indexOf(real.period.from.slice(0, 10)) >= 0,
          'real: the period');

    // A newer receipt replaces the old one, nothing doubles.
    var count = parts().children.length;
    var newer = F.real();
    newer.fair_usd = 4321.5;
    newer.by_model = newer.by_model.slice(0, 1);
    win.renderReceipt(newer);
    check(parts().children.length === count, 'newer: same number of parts');
    check(doc.getElementById('fair-usd').textContent === '$4,321.50', 'newer: new fair spend, grouped');
    check(labels('by model').length === 1, 'newer: old rows gone');

    // Values that are no receipt change nothing and throw nothing.
    [null, undefined, 'text', 42, [real]].forEach(function (v) {
      try { win.renderReceipt(v); check(true, ''); } catch (e) { check(false, 'threw on ' + String(v)); }
    });
    check(doc.getElementById('fair-usd').textContent === '$4,321.50', 'no receipt: previous statement stays');

    win.renderReceipt(F.hostile());
    check(doc.querySelectorAll('img, b').length === 0, 'hostile: no markup from texts');
    check(win.pwned === undefined && window.pwned === undefined, 'hostile: no script ran');
    var text = parts().textContent;
    check(text.indexOf('<img src=x onerror=') >= 0, 'hostile: the text is shown as text');
    check(!/[\u202E\u202C\n]/.test(labels('by project').join('')), 'hostile: no bidi or line feed in labels');
    check(labels('by project')[0].indexOf('\uFFFDevil\uFFFD\uFFFDline') >= 0, 'hostile: shown as U+FFFD');
    check(labels('flags').some(function (l) { return l.indexOf('<img') === 0; }), 'hostile: unknown model as text');

    // A compaction whose transcript does not say what the context came down to: only what is
    // known is shown.
    var compacted = F.minimal();
    compacted.auto_compactions = { primary_usd: 1.5, bound_usd: 1, event_count: 1, involuntary_count: 1,
      voluntary_count: 0, example_primary_usd: 1.5, example_pre_tokens: 142431, primary_pre_leg_usd: 1,
      output_leg_usd: 0, bound_pre_leg_usd: 1, top_events: [] };
    win.renderReceipt(compacted);
    var example = sectionNamed('auto-compactions').textContent;
    check(/142K tokens/.test(example) && example.indexOf('down to') < 0,
          'compactions: an unknown size after is not shown as 0: ' + example);
    compacted.auto_compactions.example_post_tokens = 12000;
    win.renderReceipt(compacted);
    check(sectionNamed('auto-compactions').textContent.indexOf('142K tokens down to 12K') >= 0,
          'compactions: a known size after is shown');

    win.renderReceipt(F.minimal());
    check(sectionNamed('your own words') === null && sectionNamed('switch tax') === null &&
          sectionNamed('auto-compactions') === null, 'minimal: no optional parts');
    var period = doc.getElementById('statement-period');
    check(period.textContent.indexOf('from 2026-01-01') === 0, 'minimal: its period: ' + period.textContent);
    var nothing = F.minimal();
    nothing.period = { from: '', to: '' };
    win.renderReceipt(nothing);
    check(period.textContent === 'no days metered yet . written 2026-02-01 10:00 UTC',
          'no priced turn: the header says so in words: ' + period.textContent);

    // Why the figures leave part of the projects out, above them, as text, until it is gone.
    var problem = doc.getElementById('statement-problem');
    check(typeof win.renderProblem === 'function' && problem.hidden, 'no problem: no line');
    var closed = 'could not read 1 folder under /home/me/.claude/projects (-srv); ' +
      'the figures leave them out';
    win.renderProblem(closed);
    check(!problem.hidden && problem.textContent === closed, 'problem: said in the desk\'s words');
    check(problem.getBoundingClientRect().bottom <= parts().getBoundingClientRect().top,
          'problem: said above the figures');
    win.renderProblem('<img src=x onerror="window.pwned=1">\n\u202Eline');
    check(doc.querySelectorAll('img').length === 0 && problem.textContent.indexOf('<img') === 0 &&
          !/[\n\u202E]/.test(problem.textContent), 'problem: a name in it is text, on one line');
    win.renderProblem(null);
    check(problem.hidden, 'problem gone: the line hides');
    check(sectionNamed('by model').textContent.indexOf('none') >= 0, 'minimal: empty lists say none');
    check(doc.getElementById('your-number').textContent === '$0.00', 'minimal: $0.00');

    win.renderReceipt(F.long());
    var more = sectionNamed('waste, itemized').querySelector('details.more');
    check(more !== null && !more.open, 'long: lines past five fold away');
    check(more && more.querySelector('summary').textContent ===
          '+ ' + (F.long().waste.categories[0].detail_lines.length - 5) + ' more', 'long: how many more');
    check(rowsOf('totals')[0].querySelector('.row-value').textContent === '$98,765,432.10', 'long: big figure grouped');
  }).catch(function (e) { check(false, 'exception: ' + e); }).then(finish);
})();
