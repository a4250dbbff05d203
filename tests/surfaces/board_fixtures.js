// Board objects as the host hands them to the page: the feed's keys plus "identity" and
// "names". Shared by the page checks and the screenshots.
(function () {
  'use strict';
  var generated = '2026-03-10T15:42:07.125Z';
  function ago(seconds) {
    return new Date(Date.parse(generated) - seconds * 1000).toISOString();
  }
  function base() {
    return {
      schema: 'tolvin.feed.v0',
      generated_at: generated,
      odometer: { spent_usd: 0, stamp_usd: 0, mac_first_usd: 0, since: '' },
      today: { spent_usd: 0, avoidable_usd: 0, turns: 0, tokens_by_family: {} },
      quota: {},
      sessions: [],
      zero_context_sessions: 0,
      media_loops_active: [],
      windows: { session: { burn_value: 0, tokens: 0 }, week: { burn_value: 0, tokens: 0 },
                 week_top_model: { burn_value: 0, tokens: 0 } },
      now: { active_agents: 0, rate_tokens_per_min: 0 },
      diagnostics: {},
      sessions_all: [],
      identity: { name: 'Ada Quill' }
    };
  }
  function clone(o) { return JSON.parse(JSON.stringify(o)); }
  function chat(i, extra) {
    var s = {
      sessionId: 'chat-' + i, project: 'project-' + i, context_tokens: 18000 + i * 7300,
      temperature: i % 3 === 0 ? 'warm' : 'cold', rewarm_usd: 0.04 + i * 0.11,
      fresh_usd: 0.02, last_activity: ago(i * 410), active_dispatches: 0
    };
    Object.keys(extra || {}).forEach(function (k) { s[k] = extra[k]; });
    return s;
  }

  var busy = base();
  busy.odometer.spent_usd = 1873.4;
  busy.today = { spent_usd: 41.27, avoidable_usd: 12.9, turns: 1204, tokens_by_family: {} };
  busy.windows.session.authoritative_pct = { value: 42.4, sampled_at: ago(60) };
  busy.windows.week.authoritative_pct = { value: 87.6, sampled_at: ago(60) };
  busy.windows.week.near_limit = true;
  busy.windows.week_top_model.authoritative_pct = { value: 12, sampled_at: ago(60) };
  busy.sessions = [];
  for (var i = 0; i < 12; i++) {
    var extra = {};
    if (i === 1) { extra.nudge_state = { state: 'warning', seconds_remaining: 94 }; }
    if (i === 2) { extra.prompt_state = { state: 'warming', percent: 64, estimate_seconds: 75 }; }
    if (i === 4) { extra.prompt_state = { state: 'ready' }; }
    busy.sessions.push(chat(i, extra));
  }
  busy.sessions_all = busy.sessions.concat([chat(20), chat(21), chat(22)]);
  busy.names = { 'chat-0': 'refactor the billing window reader',
                 'chat-1': 'why does the odometer jump after a compaction and then settle',
                 'chat-2': 'tray icon sizes' };
  busy.ledger = { month_saved_usd: 23.5, month_event_count: 7, lifetime_saved_usd: 311.02 };
  busy.setup_tax = { setup_tokens: 48200, first_turn_cost_usd: 0.18, steady_state_setup_usd: 0.02,
                     measured_at: ago(3600), jump: { delta_tokens: 12000, previous_tokens: 36200 } };
  busy.identity = { name: 'Ada Quill', plan: 'MAX 5X',
                    billing_renews: { value: 'mar 14', inferred: true } };

  var hostile = base();
  hostile.odometer.spent_usd = 3;
  var evil = '<img src=x onerror="window.__pwned=1">';
  hostile.sessions = [chat(1, { project: evil }), chat(2, { project: '</li><script>window.__pwned=2</script>' }),
                      chat(3, { sessionId: '__proto__' }), chat(4, { sessionId: 'constructor' })];
  hostile.names = { 'chat-1': evil + ' & "quotes"' };
  hostile.projects_root_problem = 'cannot read /home/' + evil + ': Permission denied';
  hostile.identity = { name: '<b onmouseover=alert(1)>bold</b>', plan: '<i>PRO</i>',
                       billing_renews: { value: '<u>x</u>', inferred: false } };
  hostile.windows.session.authoritative_pct = { value: 'NaN', sampled_at: 7 };
  hostile.today = { spent_usd: Infinity, avoidable_usd: -2, turns: '12' };

  // No feed is read (a restart of the computer with the projects folder away): the host sends
  // what it knows, the kept receipt's lifetime spend, with why.
  var keptReceipt = {
    identity: { name: 'Ada Quill' },
    without_feed: { metered_usd: 53.93 },
    projects_root_problem: 'cannot read /home/ada/.claude/projects: No such file or directory'
  };
  var nothingKept = { identity: { name: 'Ada Quill' }, without_feed: {} };

  // The service refused a request at the opus week's limit, which resets three days on: the
  // account is limited until then, while the session and week readings are below theirs.
  var modelWeekReached = clone(busy);
  var weekResets = '2026-03-13T07:40:00.000Z';
  modelWeekReached.quota = {
    last_limit_event_at: ago(30), resets_note: 'resets Mar 13, 7:40am (UTC)',
    limited_until: weekResets,
    refusals: [{ limit: 'seven_day_opus', refused_at: ago(30), resets_at: weekResets }]
  };
  modelWeekReached.windows.week.authoritative_pct = { value: 80, sampled_at: ago(60) };
  modelWeekReached.windows.week.near_limit = false;
  delete modelWeekReached.windows.week_top_model.authoritative_pct;

  window.BOARD_FIXTURES = { empty: base(), busy: busy, hostile: hostile, evil: evil,
                            keptReceipt: keptReceipt, nothingKept: nothingKept,
                            modelWeekReached: modelWeekReached };
})();
