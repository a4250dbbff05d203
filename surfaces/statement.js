// The statement: draws every part of one receipt ("tolvin.receipt.v1") per call of
// window.renderReceipt, and again with a newer receipt on the next call. Every text goes in
// through textContent; model names, projects, session ids and detail lines come from
// transcripts, so their control characters, embeddings, overrides and isolates are shown as
// U+FFFD (the direction marks right-to-left text uses stay) and they sit in isolated spans: a
// transcript can neither add markup nor forge a line.
(function () {
  'use strict';
  var OVERLAP_NOTE = 'note: the waste above and "if your computer looked first" split one ' +
    'spend between them: each turn\'s dollars count once, in one place, and never past what ' +
    'the turn really cost, so nothing here is counted twice.';

  var SHOWN_LINES = 5;
  var SHOWN_ID = 8;
  var byId = function (id) { return document.getElementById(id); };

  var figures = window.TolvinFigures;
  var num = figures.num, grouped = figures.grouped, usd = figures.usd, tokens = figures.tokens;
  function str(v) { return typeof v === 'string' ? v : ''; }
  function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
  function arr(v) { return Array.isArray(v) ? v : []; }
  function isObj(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }

  var UNSAFE = /[\u0000-\u001F\u007F-\u009F\u2028\u2029\u202A-\u202E\u2066-\u2069]/g;
  function clean(v) { return str(v).replace(UNSAFE, '\uFFFD'); }

  function plural(n, one, many) { return grouped(n) + ' ' + (Math.trunc(num(n)) === 1 ? one : many); }
  // "2026-01-05 08:30 UTC"; the text itself, cleaned, when it is no instant.
  function when(text) {
    var t = Date.parse(str(text));
    if (isNaN(t)) { return clean(text); }
    return new Date(t).toISOString().slice(0, 16).replace('T', ' ') + ' UTC';
  }

  function make(tag, cls, text) {
    var el = document.createElement(tag);
    if (cls) { el.className = cls; }
    if (text !== undefined) { el.textContent = text; }
    return el;
  }
  function section(title) {
    var s = make('section');
    s.setAttribute('aria-label', title);
    s.appendChild(make('h2', '', title));
    return s;
  }
  // One labelled figure; `outside` marks a label taken from the transcripts.
  function row(cls, label, value, meta, outside) {
    var r = make('div', 'row' + (cls ? ' ' + cls : ''));
    var l = make('span', 'row-label' + (outside ? ' outside' : ''), outside ? clean(label) : label);
    l.title = l.textContent;
    r.appendChild(l);
    if (meta) { r.appendChild(make('span', 'row-meta', meta)); }
    r.appendChild(make('span', 'row-value', value));
    return r;
  }
  function note(text) { return make('p', 'note', clean(text)); }

  // The first lines as they are, the rest behind a "+ n more" that opens in place.
  function detailLines(parent, lines) {
    var rows = arr(lines).map(function (line) {
      var l = obj(line);
      // Most lines name their chat already; the id is added only where the text lacks it.
      var id = clean(l.session_id).slice(0, SHOWN_ID);
      var meta = id && clean(l.text).indexOf(id) < 0 ? id : '';
      return row('line', l.text, usd(l.usd), meta, true);
    });
    rows.slice(0, SHOWN_LINES).forEach(function (r) { parent.appendChild(r); });
    if (rows.length > SHOWN_LINES) {
      var more = make('details', 'more');
      more.appendChild(make('summary', '', '+ ' + (rows.length - SHOWN_LINES) + ' more'));
      rows.slice(SHOWN_LINES).forEach(function (r) { more.appendChild(r); });
      parent.appendChild(more);
    }
  }
  function categories(parent, list) {
    arr(list).forEach(function (c) {
      var cat = obj(c);
      parent.appendChild(row('category', str(cat.label), usd(cat.usd),
        plural(cat.sessions_distinct, 'chat', 'chats'), true));
      detailLines(parent, cat.detail_lines);
      if (str(cat.session_attribution_note)) { parent.appendChild(note(cat.session_attribution_note)); }
    });
  }

  function headline(r) {
    var s = make('section', 'headline');
    s.setAttribute('aria-label', 'your number');
    var avoidable = num(obj(r.waste).total_usd) + num(obj(r.mac_first).total_usd);
    [['your number', avoidable, 'spend a machine could have avoided', 'figure', 'your-number'],
     ['fair frontier work', r.fair_usd, 'worth every cent', 'figure fair', 'fair-usd']]
      .forEach(function (h) {
        var d = make('div');
        d.appendChild(make('h2', '', h[0]));
        var f = make('span', h[3] + (Math.abs(num(h[1])) < 0.005 ? ' zero' : ''), usd(h[1]));
        f.id = h[4];
        d.appendChild(f);
        d.appendChild(make('span', 'caption', h[2]));
        s.appendChild(d);
      });
    return s;
  }

  function totals(r) {
    var t = obj(r.totals);
    var tk = obj(t.tokens);
    var s = section('totals');
    s.appendChild(row('', 'spent', usd(t.spent_usd)));
    s.appendChild(row('', 'turns', grouped(t.turns)));
    s.appendChild(row('', 'chats', grouped(t.sessions)));
    s.appendChild(row('', 'projects', grouped(t.projects)));
    s.appendChild(row('', 'chats past 100K of context', grouped(t.sessions_context_over_100k)));
    s.appendChild(row('', 'input tokens', grouped(tk.input)));
    s.appendChild(row('', 'output tokens', grouped(tk.output)));
    s.appendChild(row('', 'cache read tokens', grouped(tk.cache_read)));
    s.appendChild(row('', 'cache write tokens', grouped(tk.cache_write)));
    return s;
  }

  function listSection(title, list, draw) {
    var s = section(title);
    var items = arr(list);
    if (items.length === 0) { s.appendChild(make('p', 'quiet', 'none')); }
    items.forEach(function (item) { s.appendChild(draw(obj(item))); });
    return s;
  }

  function byDay(r) {
    var s = section('by day');
    var days = arr(r.by_day).map(obj);
    var top = days.reduce(function (m, d) { return Math.max(m, num(d.spent_usd)); }, 0);
    if (days.length === 0) { s.appendChild(make('p', 'quiet', 'none')); }
    days.forEach(function (d) {
      var line = make('div', 'day');
      line.appendChild(make('span', 'day-date', clean(d.date)));
      var bar = make('div', 'bar');
      var fill = make('div', 'bar-fill');
      fill.style.width = (top > 0 ? Math.max(0, num(d.spent_usd)) / top * 100 : 0) + '%';
      bar.appendChild(fill);
      line.appendChild(bar);
      line.appendChild(make('span', 'day-value', usd(d.spent_usd)));
      s.appendChild(line);
    });
    return s;
  }

  function waste(r) {
    var w = obj(r.waste);
    var d = obj(w.diagnostics_raw_usd);
    var s = section('waste, itemized');
    categories(s, w.categories);
    s.appendChild(row('total', 'waste', usd(w.total_usd)));
    // The receipt's note names the partition by its internal codes; the reader gets its meaning.
    if (str(w.overlap_note)) { s.appendChild(note(OVERLAP_NOTE)); }
    var raw = num(d.overweight) + num(d.duplicate_reads) + num(d.oversized_dumps) +
      num(d.cache_expiry) + num(d.media_reads) + num(d.repeat_pipelines) + num(d.downshift);
    var capped = num(w.total_usd) + num(obj(r.mac_first).total_usd);
    if (capped < raw) { s.appendChild(row('line', 'raw estimate, all 7 (uncapped)', usd(raw))); }
    var w1 = obj(d.w1_composition);
    if (num(w1.input_usd) + num(w1.cache_write_usd) > 0) {
      s.appendChild(note('context growth split: input ' + usd(w1.input_usd) + ', cache write ' +
        usd(w1.cache_write_usd)));
    }
    [['carried context (cache reads)', d.carried_context_read_usd],
     ['carried duplicates (cache reads)', d.carried_duplicates_read_usd],
     ['carried dumps (cache reads)', d.carried_dumps_read_usd]].forEach(function (c) {
      if (num(c[1]) > 0) { s.appendChild(row('line', c[0], usd(c[1]))); }
    });
    if (num(d.dispatch_downshift_usd) > 0) {
      s.appendChild(row('line', 'counterfactual: dispatch on sonnet', usd(d.dispatch_downshift_usd)));
      s.appendChild(note(plural(d.dispatch_downshift_units, 'dispatch', 'dispatches') + ', ' +
        usd(d.dispatch_downshift_spend_usd) + ' spend (not in your number)'));
    }
    if (num(d.whole_session_downshift_usd) > 0) {
      s.appendChild(row('line', 'chats never downshifted whole', usd(d.whole_session_downshift_usd)));
    }
    return s;
  }

  function macFirst(r) {
    var m = obj(r.mac_first);
    var loops = obj(m.media_loops);
    var s = section('if your computer looked first');
    categories(s, m.categories);
    arr(loops.loops).forEach(function (l) {
      var loop = obj(l);
      s.appendChild(row('line', loop.project, usd(loop.usd),
        plural(loop.images, 'image', 'images') + ' . ' + clean(loop.sessionId).slice(0, SHOWN_ID), true));
    });
    if (num(loops.count) > 0) {
      s.appendChild(note(plural(loops.count, 'media loop', 'media loops') + ', ' + usd(loops.total_usd) +
        ' (' + usd(loops.raw_uncapped_usd) + ' uncapped)'));
    }
    if (str(loops.attribution_note)) { s.appendChild(note(loops.attribution_note)); }
    s.appendChild(row('total', 'computer first', usd(m.total_usd)));
    return s;
  }

  function typedShare(t) {
    var s = section('your own words');
    s.appendChild(row('category', 'your own words', usd(t.floor_usd),
      plural(t.floor_turns, 'turn', 'turns')));
    var bar = make('div', 'share-bar');
    var fill = make('div');
    fill.style.width = Math.min(100, Math.max(0, num(t.faced_share_percent))) + '%';
    bar.appendChild(fill);
    s.appendChild(bar);
    s.appendChild(note('of ' + usd(t.base_usd) + ' spent over ' + plural(t.base_turns, 'turn', 'turns') +
      ' (' + num(t.faced_share_percent).toFixed(2) + '%)'));
    s.appendChild(row('line', 'counting pastes over 2k bytes', usd(t.ceiling_usd),
      plural(t.paste_count, 'paste', 'pastes')));
    s.appendChild(note("each word priced once, at its turn's entry rate"));
    if (num(t.synthetic_zeroed_count) >= 1) {
      s.appendChild(note(plural(t.synthetic_zeroed_count, 'message', 'messages') +
        ' priced at $0 (entered a synthetic turn, safe direction)'));
    }
    return s;
  }

  function switchTax(t) {
    var s = section('switch tax');
    s.appendChild(row('category', 'switch tax (floor)', usd(t.floor_usd),
      plural(t.switch_count, 'switch', 'switches') + ' . ' + plural(t.session_count, 'chat', 'chats')));
    detailLines(s, t.top_switches);
    if (num(t.counterfactual_usd) > 0) {
      s.appendChild(row('line', 'counting the full cache re-write', usd(t.counterfactual_usd)));
    }
    return s;
  }

  function compactions(a) {
    var s = section('auto-compactions');
    s.appendChild(row('category', 'primary estimate', usd(a.primary_usd),
      plural(a.event_count, 'event', 'events')));
    s.appendChild(row('line', 'alternate bound', usd(a.bound_usd)));
    s.appendChild(note(grouped(a.involuntary_count) + ' involuntary, ' +
      grouped(a.voluntary_count) + ' voluntary'));
    if (num(a.event_count) > 0) {
      // What the context came down to is told only where the transcript said it.
      var after = typeof a.example_post_tokens === 'number' ?
        ' down to ' + tokens(a.example_post_tokens) : '';
      s.appendChild(note('for example ' + usd(a.example_primary_usd) + ': ' +
        tokens(a.example_pre_tokens) + ' tokens' + after));
    }
    detailLines(s, a.top_events);
    s.appendChild(note('an estimate, never the stamp'));
    return s;
  }

  function topChats(r) {
    return listSection('top chats', r.top_sessions, function (c) {
      return row('', str(c.project) + ' ' + str(c.sessionId).slice(0, SHOWN_ID), usd(c.spent_usd),
        plural(c.turns, 'turn', 'turns') + ' . peak ' + tokens(c.context_peak), true);
    });
  }

  function flags(r) {
    var f = obj(r.flags);
    var s = section('flags');
    var unknown = arr(f.unknown_models).map(clean);
    if (unknown.length > 0) {
      s.appendChild(make('p', 'note', 'unknown models priced at opus rate:'));
      unknown.forEach(function (m) { s.appendChild(row('line', m, '', '', true)); });
    }
    if (num(f.skipped_lines) >= 1) { s.appendChild(note('skipped unparseable lines: ' + grouped(f.skipped_lines))); }
    s.appendChild(note('chats: ' + plural(f.distinct_files, 'file', 'files') + ', ' +
      grouped(f.distinct_session_ids) + ' distinct ids' +
      (num(f.files_with_multiple_session_ids) > 0
        ? ', ' + plural(f.files_with_multiple_session_ids, 'file', 'files') + ' with several ids' : '')));
    s.appendChild(note('turns per chat: p50 ' + grouped(f.turns_per_session_p50) + ', p95 ' +
      grouped(f.turns_per_session_p95) + ', max ' + grouped(f.turns_per_session_max)));
    if (num(f.subagent_files) >= 1) {
      s.appendChild(note('sub-agents: ' + plural(f.subagent_files, 'file', 'files') + ', ' +
        plural(f.subagent_turns, 'turn', 'turns') + ' folded into their chats'));
    }
    s.appendChild(note('request ids: ' + grouped(f.distinct_request_ids) + ' distinct, ' +
      grouped(f.duplicate_request_id_lines_skipped) + ' repeated lines skipped, ' +
      grouped(f.lines_without_request_id) + ' lines without one'));
    if (str(f.pricing_note)) { s.appendChild(note(f.pricing_note)); }
    if (str(r.session_id_convention)) { s.appendChild(note(r.session_id_convention)); }
    return s;
  }

  function draw(r) {
    var parts = [headline(r), totals(r),
      listSection('by model', r.by_model, function (m) {
        return row('', m.model, usd(m.spent_usd), plural(m.turns, 'turn', 'turns'), true);
      }),
      listSection('by project', r.by_project, function (p) {
        return row('', p.project, usd(p.spent_usd), plural(p.sessions, 'chat', 'chats'), true);
      }),
      byDay(r), waste(r), macFirst(r)];
    if (isObj(r.typed_share)) { parts.push(typedShare(r.typed_share)); }
    if (isObj(r.switch_tax)) { parts.push(switchTax(r.switch_tax)); }
    if (isObj(r.auto_compactions)) { parts.push(compactions(r.auto_compactions)); }
    parts.push(topChats(r), flags(r));
    return parts;
  }

  // A receipt of no priced turn has no period: it says so rather than "from to".
  function periodLine(receipt) {
    var period = obj(receipt.period);
    var days = str(period.from) || str(period.to)
      ? 'from ' + when(period.from) + ' to ' + when(period.to) : 'no days metered yet';
    return days + (str(receipt.generated_at) ? ' . written ' + when(receipt.generated_at) : '');
  }

  window.renderReceipt = function (receipt) {
    if (!isObj(receipt)) { return; }
    byId('statement-period').textContent = periodLine(receipt);
    byId('statement-empty').hidden = true;
    byId('statement-parts').replaceChildren.apply(byId('statement-parts'), draw(receipt));
  };

  // Why the figures leave part of the projects out (the projects folder cannot be read, or
  // folders and transcripts in it), in the desk's words; null hides the line.
  window.renderProblem = function (text) {
    var line = byId('statement-problem');
    line.textContent = clean(text);
    line.hidden = line.textContent === '';
  };
})();
