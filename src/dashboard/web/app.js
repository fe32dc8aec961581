// Tervalo's dashboard: the window's picture of the account in a browser, with its guards and
// its two emergency actions. Plain script, no build step; the server's CSP allows nothing
// inline, so every style change here goes through classes or the CSSOM.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const CSRF_KEY = 'tervalo.csrf';
  const POLL_MS = 2000;
  const GRAPH_MS = 2000;
  const JOURNAL_ROWS = 200;

  let csrf = sessionStorage.getItem(CSRF_KEY) || '';
  let socket = null;
  let socketTries = 0;
  let reconnectTimer = 0;
  let pollTimer = 0;
  let graphTimer = 0;
  let signedIn = false;
  let lastState = null;
  let plot = null;
  let graphData = { samples: [], levels: [] };
  let pending = null; // {path, body, what}: the action waiting for its code

  const money = new Intl.NumberFormat(undefined, {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  });
  const quantity = new Intl.NumberFormat(undefined, { maximumFractionDigits: 8 });
  const timeLabel = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  const fmtMoney = (v) => (typeof v === 'number' && isFinite(v) ? money.format(v) : '—');
  const fmtQty = (v) => (typeof v === 'number' && isFinite(v) ? quantity.format(v) : '—');
  // An amount with its currency's code: "119,000.00 USD" ("—" alone where none is known).
  const fmtAmount = (v, code) => {
    const text = fmtMoney(v);
    return text !== '—' && code ? text + ' ' + code : text;
  };
  // The base currency of the latest state, in which the levels and the equity are.
  const baseCurrency = () => (lastState && lastState.currency) || '';

  // --- messages -------------------------------------------------------------------------

  function showAlert(text) {
    const el = $('alert');
    // Emptied first so that the same words said twice are announced twice.
    el.textContent = '';
    if (text) requestAnimationFrame(() => { el.textContent = text; });
  }
  // The notice says what an action did, or that Tervalo does not answer; only the latter
  // goes away by itself, with the next state that comes.
  let noticeIsProblem = false;
  function showNotice(text) {
    noticeIsProblem = false;
    $('notice').textContent = text || '';
  }
  function showProblem(text) {
    noticeIsProblem = true;
    $('notice').textContent = text;
  }
  function clearProblem() {
    if (noticeIsProblem) showNotice('');
  }

  // --- requests -------------------------------------------------------------------------

  class HttpError extends Error {
    constructor(status, message) {
      super(message);
      this.status = status;
    }
  }

  async function request(method, path, body) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (method === 'POST' && path !== '/api/login') headers['X-Tervalo-CSRF'] = csrf;
    let response;
    try {
      response = await fetch(path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin',
        cache: 'no-store',
      });
    } catch (e) {
      throw new HttpError(0, 'Tervalo does not answer: ' + e.message);
    }
    let data = null;
    try {
      data = await response.json();
    } catch (e) {
      data = null;
    }
    if (response.status === 401 && path !== '/api/login') {
      signOutHere((data && data.error) || 'Sign in first');
      throw new HttpError(401, (data && data.error) || 'Sign in first');
    }
    if (!response.ok) {
      throw new HttpError(response.status,
        (data && data.error) || 'Tervalo answered ' + response.status);
    }
    return data;
  }

  // --- signing in and out ---------------------------------------------------------------

  function showView(dashboard) {
    $('sign-in-view').hidden = dashboard;
    $('dashboard-view').hidden = !dashboard;
    $('sign-out').hidden = !dashboard;
    if (!dashboard) $('password').focus();
  }

  async function signIn(event) {
    event.preventDefault();
    const button = $('sign-in');
    const password = $('password').value;
    button.disabled = true;
    showAlert('');
    try {
      const data = await request('POST', '/api/login', { password });
      csrf = data.csrf;
      sessionStorage.setItem(CSRF_KEY, csrf);
      $('password').value = '';
      startSession();
    } catch (e) {
      showAlert(e.message);
      $('password').select();
    } finally {
      button.disabled = false;
    }
  }

  async function signOut() {
    try {
      await request('POST', '/api/logout', {});
    } catch (e) {
      // The session is over either way.
    }
    signOutHere('');
  }

  // Back to the sign-in, with why when the server ended the session.
  function signOutHere(why) {
    signedIn = false;
    csrf = '';
    sessionStorage.removeItem(CSRF_KEY);
    stopLive();
    clearInterval(graphTimer);
    graphTimer = 0;
    hideConfirm();
    lastState = null;
    $('account').textContent = '';
    showView(false);
    showNotice('');
    showAlert(why);
  }

  function startSession() {
    signedIn = true;
    showView(true);
    refreshState();
    loadJournal();
    refreshGraph();
    graphTimer = setInterval(refreshGraph, GRAPH_MS);
    connectLive();
  }

  // --- live updates: the WebSocket, polling while it is away ------------------------------

  function connectLive() {
    if (!signedIn) return;
    const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live';
    let ws;
    try {
      ws = new WebSocket(url);
    } catch (e) {
      startPolling();
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      socketTries = 0;
      stopPolling();
      // Rows journalled while the socket was away.
      loadJournal();
    };
    ws.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message.type === 'state' && message.state) render(message.state);
      else if (message.type === 'journal' && message.row) addJournalRow(message.row, true);
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      if (!signedIn) return;
      // A closed socket may be an ended session: the poll finds out (401 signs out).
      startPolling();
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    clearTimeout(reconnectTimer);
    const delay = Math.min(30000, 1000 * Math.pow(2, socketTries));
    socketTries += 1;
    reconnectTimer = setTimeout(connectLive, delay);
  }

  function startPolling() {
    if (pollTimer) return;
    const poll = () => {
      refreshState();
      loadJournal();
    };
    poll();
    pollTimer = setInterval(poll, POLL_MS);
  }
  function stopPolling() {
    clearInterval(pollTimer);
    pollTimer = 0;
  }
  function stopLive() {
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    stopPolling();
    if (socket) {
      const ws = socket;
      socket = null;
      ws.close();
    }
    socketTries = 0;
  }

  async function refreshState() {
    try {
      render(await request('GET', '/api/state'));
    } catch (e) {
      if (e.status !== 401) showProblem(e.message);
    }
  }

  // --- the state ------------------------------------------------------------------------

  const LAMP_WORDS = { ok: 'on', down: 'off', off: 'not watched' };

  function setLamp(id, name, value) {
    const el = $(id);
    el.className = 'lamp lamp-' + (value || 'down');
    el.setAttribute('aria-label', name + ': ' + (LAMP_WORDS[value] || value || 'unknown'));
  }

  function render(state) {
    if (!state || !signedIn) return;
    lastState = state;
    clearProblem();
    const account = state.account || {};
    // The login as the window's title names it: the account, paper or live, the endpoint.
    $('account').textContent = state.login || account.id || '';
    $('account').dataset.kind = state.loginKind || '';
    $('equity').textContent = fmtMoney(state.equity);
    $('currency').textContent = state.currency || '';
    const lamps = state.lamps || {};
    setLamp('lamp-internet', 'Internet', lamps.internet);
    setLamp('lamp-tws', 'TWS', lamps.tws);
    setLamp('lamp-supervisor', 'Supervisor', lamps.supervisor);
    $('waiting').hidden = state.link !== 'connected' || account.ready !== false;
    $('delayed').hidden = !state.partlyDelayed;
    renderUnguarded(state.unguarded || []);
    showText('mismatch', state.accountMismatch);
    showText('discrepancy', state.equityDiscrepancy);
    const rates = state.missingRates || [];
    showText('missing-rates', rates.length
      ? 'Waiting for the exchange rate of ' + rates.join(', ') + ' from TWS' : '');
    renderLevels(state.guards || []);
    for (const guard of state.guards || []) renderGuard(guard);
    renderRows('positions', state.positions || [], (p) => [
      [p.symbol, ''],
      [p.secType, ''],
      [fmtQty(p.quantity), 'num'],
      [fmtAmount(p.price, p.currency), 'num'],
      [fmtAmount(p.value, p.currency), 'num'],
      [fmtAmount(p.pnl, p.currency), 'num ' + (p.pnl > 0 ? 'gain' : p.pnl < 0 ? 'loss' : '')],
      [p.currency, ''],
      [p.valuedBy, ''],
    ]);
    renderRows('orders', state.orders || [], (o) => [
      [String(o.orderId), 'num'],
      [o.action, ''],
      [fmtQty(o.quantity), 'num'],
      [o.symbol, ''],
      [o.type, ''],
      [orderPrice(o), 'num'],
      [o.status + (o.closing ? ' (closing)' : ''), ''],
    ]);
    drawGraph();
    foldGuards();
  }

  // What a pending order waits for: "210.50", "stop 198.00", "stop 198.00, limit 197.50".
  function orderPrice(o) {
    const parts = [];
    if (typeof o.stopPrice === 'number') parts.push('stop ' + fmtMoney(o.stopPrice));
    if (typeof o.limitPrice === 'number') parts.push((parts.length ? 'limit ' : '') + fmtMoney(o.limitPrice));
    return parts.join(', ');
  }

  // A banner or note that shows while Tervalo has something to say in it.
  // First on the page, above the equity: the engaged guards cannot act, why and since when.
  function renderUnguarded(reasons) {
    const box = $('unguarded');
    const list = $('unguarded-reasons');
    const texts = reasons.map((r) => r.text);
    if (list.dataset.texts !== JSON.stringify(texts)) {
      list.dataset.texts = JSON.stringify(texts);
      list.replaceChildren(...texts.map((text) => {
        const li = document.createElement('li');
        li.textContent = text;
        return li;
      }));
    }
    box.hidden = texts.length === 0;
  }

  function showText(id, text) {
    const el = $(id);
    if (el.textContent !== (text || '')) el.textContent = text || '';
    el.hidden = !text;
  }

  // The strip's words come from Tervalo with plain numbers ("Stop 119047.45 USD — 2500.00 USD
  // (2.1 %) away"); the amounts are shown in the browser's own digit grouping, as the equity is.
  function grouped(text) {
    return text.replace(/-?\d+\.\d\d(?!\d)/g, (m) => money.format(Number(m)));
  }

  function levelText(g) {
    if (g.distanceText) return grouped(g.distanceText);
    if (g.kind === 'close-after') return 'Close all at ' + g.time;
    let text = (LEVEL_NAMES[g.kind] || g.title) + ' ' + fmtAmount(g.level, baseCurrency());
    if (typeof g.distance === 'number') text += ' — ' + fmtAmount(g.distance, baseCurrency()) + ' away';
    return text;
  }

  function renderLevels(guards) {
    const list = $('levels');
    const engaged = guards.filter((g) => g.engaged);
    const items = engaged.length
      ? engaged.map((g) => ({ text: levelText(g), strip: g.strip || 'grey', kind: g.kind }))
      : [{ text: 'No guard engaged', strip: 'none', kind: 'none' }];
    list.replaceChildren(...items.map((item) => {
      const li = document.createElement('li');
      li.className = 'strip strip-' + item.strip;
      li.dataset.kind = item.kind;
      li.textContent = item.text;
      return li;
    }));
  }

  function guardForm(kind) {
    return document.querySelector('form.guard[data-kind="' + kind + '"]');
  }

  function renderGuard(g) {
    const form = guardForm(g.kind);
    if (!form) return;
    const name = form.dataset.name;
    const button = form.querySelector('button[type="submit"]');
    const wasEngaged = form.dataset.engaged === 'true';
    form.dataset.engaged = g.engaged ? 'true' : 'false';
    button.textContent = (g.engaged ? 'Disengage ' : 'Engage ') + name;
    for (const field of form.querySelectorAll('input, select')) field.disabled = !!g.engaged;
    form.dataset.locked = g.locked ? 'true' : 'false';
    // Engaged, the fields show what the guard holds; disengaged, they keep what was typed. Each
    // field is named as the API names what it holds. The guards without a level fill their
    // cards once with what they hold, so that their defaults show.
    const own = form.dataset.own === 'true';
    if (g.engaged || wasEngaged || (own && form.dataset.filled !== 'true')) {
      form.dataset.filled = 'true';
      for (const field of form.querySelectorAll('input[name], select[name]')) {
        const value = g[field.name];
        if (value === undefined || value === null) continue;
        if (field.type === 'checkbox') field.checked = !!value;
        // A cap or a loss of 0 is none, shown empty as on the window's pages.
        else if (own && value === 0 && NONE_FIELDS.includes(field.name)) field.value = '';
        else field.value = String(value);
      }
      if (g.caps) showCaps(form, g.caps);
      if (g.hours) showHours(form, g.hours);
    }
    optionsFollow(form);
    const state = form.querySelector('.guard-state');
    let text = g.engaged ? 'Engaged' : 'Disengaged';
    if (g.engaged && typeof g.level === 'number') text += ' at ' + fmtAmount(g.level, baseCurrency());
    if (g.engaged && typeof g.high === 'number') text += ' (high ' + fmtAmount(g.high, baseCurrency()) + ')';
    if (g.engaged && g.kind === 'close-after' && g.time) text += ': ' + g.time;
    // Where a guard without a level stands: "Trades per day: 3 of 10 trades today".
    if (g.engaged && own && g.distanceText) text += '. ' + grouped(g.distanceText);
    if (g.locked && g.lockedText) text += '. ' + g.lockedText;
    state.textContent = text;
  }

  const NONE_FIELDS = ['quantity', 'value', 'loss'];
  const DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

  function showCaps(form, caps) {
    form.querySelectorAll('.cap-row').forEach((row, k) => {
      const cap = caps[k];
      row.querySelector('[data-cap="symbol"]').value = cap ? cap.symbol : '';
      row.querySelector('[data-cap="limit"]').value = cap ? String(cap.limit) : '';
    });
  }

  function showHours(form, hours) {
    for (const day of DAYS) {
      const range = hours[day];
      form.querySelector('[data-day="' + day + '"]').checked = !!range;
      if (!range) continue;
      form.querySelector('[data-day-from="' + day + '"]').value = range.slice(0, 5);
      form.querySelector('[data-day-to="' + day + '"]').value = range.slice(6);
    }
  }

  // As on the window's pages: blocking is part of the lock, so "Liquidate and block" (and the
  // profit target's reset) can be set only with "Flat until the reset"; the floor's reset
  // serves the end-of-day mode alone.
  function optionsFollow(form) {
    const engaged = form.dataset.engaged === 'true';
    const field = (name) => form.elements.namedItem(name);
    const flat = field('flatUntilReset');
    if (flat) {
      const block = field('block');
      if (!flat.checked) block.checked = false;
      block.disabled = engaged || !flat.checked;
      if (form.dataset.kind === 'profit-target') field('reset').disabled = engaged || !flat.checked;
    }
    const mode = field('mode');
    if (mode) field('reset').disabled = engaged || mode.value !== 'end-of-day';
  }

  function renderRows(id, items, cells) {
    const body = $(id).tBodies[0];
    body.replaceChildren(...items.map((item) => {
      const tr = document.createElement('tr');
      for (const [text, cls] of cells(item)) {
        const td = document.createElement('td');
        td.textContent = text === undefined || text === null ? '' : String(text);
        if (cls) td.className = cls;
        tr.appendChild(td);
      }
      return tr;
    }));
  }

  // --- the journal, newest on top as in the window's Logs ---------------------------------

  function journalRow(row) {
    const tr = document.createElement('tr');
    for (const text of [row.time, row.operation, row.status]) {
      const td = document.createElement('td');
      td.textContent = text || '';
      tr.appendChild(td);
    }
    return tr;
  }

  function addJournalRow(row) {
    const body = $('journal').tBodies[0];
    body.insertBefore(journalRow(row), body.firstChild);
    while (body.rows.length > JOURNAL_ROWS) body.deleteRow(body.rows.length - 1);
  }

  async function loadJournal() {
    try {
      const data = await request('GET', '/api/journal?limit=' + JOURNAL_ROWS);
      const rows = (data && data.rows) || [];
      $('journal').tBodies[0].replaceChildren(...rows.slice().reverse().map(journalRow));
    } catch (e) {
      if (e.status !== 401) showProblem(e.message);
    }
  }

  // --- the equity graph -----------------------------------------------------------------

  const LEVEL_COLOURS = {
    'trailing-stop': '#d32f2f', 'profit-target': '#1565c0', 'daily-loss': '#c2185b',
    'weekly-loss': '#6a1b9a', 'drawdown-floor': '#e65100',
  };
  const LEVEL_NAMES = {
    'trailing-stop': 'Stop', 'profit-target': 'Target', 'daily-loss': 'Loss limit',
    'weekly-loss': 'Weekly loss limit', 'drawdown-floor': 'Floor',
  };

  async function refreshGraph() {
    try {
      const data = await request('GET', '/api/equity');
      graphData = { samples: (data && data.samples) || [], levels: (data && data.levels) || [] };
      drawGraph();
    } catch (e) {
      if (e.status !== 401) showProblem(e.message);
    }
  }

  function drawGraph() {
    const box = $('graph');
    if (box.offsetParent === null || typeof uPlot === 'undefined') return;
    const samples = graphData.samples;
    // The engaged levels of the latest state win over the graph's own, a moment older.
    const levels = lastState
      ? (lastState.guards || []).filter((g) => g.engaged && typeof g.level === 'number')
          .map((g) => ({ kind: g.kind, level: g.level }))
      : graphData.levels;
    const xs = samples.map((s) => s.t / 1000);
    const data = [xs, samples.map((s) => s.equity)];
    const series = [{}, { label: 'Equity', stroke: '#2e7d32', width: 2, points: { show: false }, value: (u, v) => fmtMoney(v) }];
    for (const l of levels) {
      data.push(xs.map(() => l.level));
      series.push({ label: LEVEL_NAMES[l.kind] || l.kind, stroke: LEVEL_COLOURS[l.kind] || '#555', width: 1, dash: [6, 4], points: { show: false },
        value: (u, v) => fmtMoney(v) });
    }
    const last = samples.length ? samples[samples.length - 1].equity : null;
    box.setAttribute('aria-label', samples.length
      ? 'Equity graph: ' + samples.length + ' samples, last ' + fmtAmount(last, baseCurrency())
      : 'Equity graph: no samples yet');
    box.dataset.samples = String(samples.length);
    const width = Math.max(200, box.clientWidth);
    const height = width < 500 ? 200 : 260;
    const shape = series.map((s) => s.label || '').join('|');
    if (plot && plot.shape === shape && plot.width === width) {
      plot.setData(data);
      return;
    }
    if (plot) plot.destroy();
    plot = new uPlot({
      width,
      height,
      series,
      legend: { show: width >= 500 },
      padding: [12, 28, 0, 0], // room for the last time label
      scales: { x: { time: true } },
      // Times as hours and minutes, spaced so that none is cut at any width.
      axes: [{ values: (u, ticks) => ticks.map((t) => timeLabel.format(new Date(t * 1000))), space: 70 }, { values: (u, ticks) => ticks.map((v) => money.format(v).replace(/\.\d+$/, '')), size: 80 }],
    }, data, box);
    plot.shape = shape;
  }

  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (plot) {
        plot.destroy();
        plot = null;
      }
      drawGraph();
    }, 150);
  });

  // --- guards ---------------------------------------------------------------------------

  // An amount as typed, with the locale's decimal mark and no grouping: "2,5" in a German
  // browser is 2.5, and "1,000" in an English one is refused rather than read as 1 or 1000.
  const DECIMAL_MARK = (new Intl.NumberFormat().formatToParts(1.5).find((p) => p.type === 'decimal') || {}).value || '.';
  function number(text) {
    const t = String(text).trim();
    const form = DECIMAL_MARK === ',' ? /^\d+(,\d+)?$/ : /^\d+(\.\d+)?$/;
    return form.test(t) ? Number(t.replace(',', '.')) : NaN;
  }

  function withSeconds(time) {
    return /^\d\d:\d\d$/.test(time) ? time + ':00' : time;
  }

  // The window's question before a guard is engaged or disengaged, asked in the guard's card:
  // a stray tap on a phone changes nothing.
  function askYesNo(form, question, onYes) {
    closeQuestions();
    const box = form.querySelector('.ask');
    box.querySelector('p').textContent = question;
    box.hidden = false;
    form.querySelector('button[type="submit"]').disabled = true;
    box.onYes = onYes;
    box.querySelector('button.yes').focus();
  }

  function closeQuestions() {
    for (const box of document.querySelectorAll('form.guard .ask')) {
      box.hidden = true;
      box.onYes = null;
      box.closest('form').querySelector('button[type="submit"]').disabled = false;
    }
  }

  function addQuestion(form) {
    const box = document.createElement('div');
    box.className = 'ask';
    box.hidden = true;
    const text = document.createElement('p');
    const yes = document.createElement('button');
    yes.type = 'button';
    yes.className = 'yes';
    yes.textContent = 'Yes';
    const no = document.createElement('button');
    no.type = 'button';
    no.className = 'no quiet';
    no.textContent = 'No';
    box.append(text, yes, no);
    // A refusal is said in the card too: on a phone the alert at the top may be out of view.
    const note = document.createElement('p');
    note.className = 'guard-note';
    form.querySelector('.guard-state').after(note);
    yes.addEventListener('click', () => {
      const go = box.onYes;
      closeQuestions();
      if (go) go();
    });
    no.addEventListener('click', closeQuestions);
    form.querySelector('button[type="submit"]').before(box);
  }

  function guardOf(kind) {
    return lastState && (lastState.guards || []).find((g) => g.kind === kind);
  }

  function submitGuard(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const kind = form.dataset.kind;
    const name = form.dataset.question || form.dataset.name;
    const engaged = form.dataset.engaged === 'true';
    showAlert('');
    form.querySelector('.guard-note').textContent = '';
    if (engaged) {
      const g = guardOf(kind);
      // A guard whose lock holds asks for the typed-back code instead, or says why it may not
      // go at all.
      if (g && g.locked) return sendGuard(form, { engage: false });
      return askYesNo(form, 'Do you want to disengage the ' + name + '?', () => sendGuard(form, { engage: false }));
    }
    if (form.dataset.own === 'true') {
      const read = OWN_READERS[kind](form);
      if (typeof read === 'string') return showAlert(read);
      return askYesNo(form, read.question, () => sendGuard(form, Object.assign({ engage: true }, read.body)));
    }
    // The body is the card's fields under their names, each read as the API takes it.
    const body = { engage: true };
    for (const field of form.querySelectorAll('input[name], select[name]')) {
      const text = field.value;
      if (field.type === 'checkbox') {
        body[field.name] = field.checked;
      } else if (field.name === 'time') {
        if (!text) return showAlert('Please enter a time.');
        body.time = withSeconds(text);
      } else if (field.name === 'reset') {
        body.reset = (text || '00:00').slice(0, 5);
      } else if (field.name === 'amount' || field.name === 'lockLevel') {
        // An empty lock level is none.
        const value = field.name === 'lockLevel' && !text.trim() ? 0 : number(text);
        if (isNaN(value)) return showAlert('Please enter a number.');
        body[field.name] = value;
      } else {
        body[field.name] = text;
      }
    }
    const question = kind === 'close-after'
      ? 'Do you want to close all after ' + body.time + '?'
      : 'Do you want to engage the ' + name + '?';
    askYesNo(form, question, () => sendGuard(form, body));
  }

  // The cards of the guards without a level: each reads its fields into the guard's body and
  // asks the window's question, or says what does not read (as the window's page says it).
  const field = (form, name) => form.elements.namedItem(name);
  // A whole number as typed, from `low` to `high`; NaN otherwise.
  function whole(text, low, high) {
    const t = String(text).trim();
    const n = /^\d+$/.test(t) ? Number(t) : NaN;
    return n >= low && n <= high ? n : NaN;
  }
  // Empty is none (0).
  const orNone = (text) => (String(text).trim() ? number(text) : 0);
  const OWN_READERS = {
    'position-cap': (form) => {
      const caps = [];
      for (const row of form.querySelectorAll('.cap-row')) {
        const symbol = row.querySelector('[data-cap="symbol"]').value.trim();
        const limit = row.querySelector('[data-cap="limit"]').value.trim();
        if (!symbol && !limit) continue;
        const value = number(limit);
        const twice = caps.some((c) => c.symbol.toLowerCase() === symbol.toLowerCase());
        if (!symbol || !(value > 0) || twice)
          return 'Please enter a symbol and a quantity above 0 in each row, each symbol once.';
        caps.push({ symbol, limit: value });
      }
      const reduceToCap = field(form, 'reduceToCap').checked;
      const words = caps.map((c) => c.symbol + ' ' + c.limit).join(', ');
      return { body: { caps, reduceToCap }, question: 'Do you want to engage the position cap (' + words + ')?' };
    },
    'order-size-cap': (form) => {
      const quantity = orNone(field(form, 'quantity').value);
      const value = orNone(field(form, 'value').value);
      if (isNaN(quantity) || isNaN(value)) return 'Please enter a number.';
      const caps = [];
      if (quantity > 0) caps.push(String(quantity));
      if (value > 0) caps.push(value.toFixed(2));
      return { body: { quantity, value }, question: 'Do you want to engage the order size cap (' + caps.join(', ') + ')?' };
    },
    'trades-per-day': (form) => {
      const limit = whole(field(form, 'limit').value, 1, 100000);
      if (isNaN(limit)) return 'Please enter a whole number from 1 to 100000.';
      const reset = (field(form, 'reset').value || '00:00').slice(0, 5);
      return { body: { limit, reset }, question: 'Do you want to engage the trades per day limit at ' + limit + ' trades a day?' };
    },
    cooldown: (form) => {
      const losingTrips = whole(field(form, 'losingTrips').value, 0, 1000);
      if (isNaN(losingTrips)) return 'Please enter a whole number from 0 to 1000.';
      const loss = orNone(field(form, 'loss').value);
      if (isNaN(loss)) return 'Please enter a number.';
      const lossMinutes = whole(field(form, 'lossMinutes').value, 1, 1439);
      const coolMinutes = whole(field(form, 'coolMinutes').value, 1, 1439);
      if (isNaN(lossMinutes) || isNaN(coolMinutes)) return 'Please enter a whole number from 1 to 1439.';
      let after = losingTrips > 0 ? losingTrips + ' losing round trips in a row' : '';
      if (loss > 0) after += (after ? ' or ' : '') + 'a realized loss of ' + loss.toFixed(2) + ' within ' + lossMinutes + ' minutes';
      return {
        body: { losingTrips, loss, lossMinutes, coolMinutes },
        // With neither, the guard says why it cannot be engaged.
        question: after ? 'Do you want to engage the cooldown of ' + coolMinutes + ' minutes after ' + after + '?'
          : 'Do you want to engage the cooldown?',
      };
    },
    'trading-hours': (form) => {
      const hours = {};
      for (const day of DAYS) {
        if (!form.querySelector('[data-day="' + day + '"]').checked) continue;
        const from = form.querySelector('[data-day-from="' + day + '"]').value.slice(0, 5);
        const to = form.querySelector('[data-day-to="' + day + '"]').value.slice(0, 5);
        if (!from || !to || from >= to) return 'Please let the hours of each day start before they end.';
        hours[day] = from + '-' + to;
      }
      return { body: { hours, closeAtEnd: field(form, 'closeAtEnd').checked }, question: 'Do you want to engage the trading hours?' };
    },
    blackouts: (form) => {
      const minutesBefore = whole(field(form, 'minutesBefore').value, 0, 1440);
      const minutesAfter = whole(field(form, 'minutesAfter').value, 0, 1440);
      if (isNaN(minutesBefore) || isNaN(minutesAfter)) return 'Please enter a whole number from 0 to 1440.';
      const eventsFile = field(form, 'eventsFile').value.trim();
      const url = field(form, 'url').value.trim();
      const closeAtStart = field(form, 'closeAtStart').checked;
      // The journal names a calendar by its server alone: its path may hold a key.
      let from = eventsFile;
      if (url) {
        let origin = url;
        try { origin = new URL(url).origin; } catch (e) { /* the guard says what is wrong */ }
        from += (from ? ' and ' : '') + origin;
      }
      return {
        // The events' source is not the dashboard's to change: the guard keeps its own.
        body: { minutesBefore, minutesAfter, closeAtStart },
        question: 'Do you want to engage the blackouts, ' + minutesBefore + ' minutes before and ' + minutesAfter +
          ' after each event of ' + (from || 'no list') + (closeAtStart ? ', closing at the start' : '') + '?',
      };
    },
  };

  async function sendGuard(form, body) {
    const kind = form.dataset.kind;
    const button = form.querySelector('button[type="submit"]');
    button.disabled = true;
    try {
      const data = await request('POST', '/api/guards/' + kind, body);
      if (data && data.code) {
        const g = guardOf(kind);
        const until = g && g.lockedText ? ' ' + g.lockedText.replace(/^Locked /, '') : '';
        askCode('/api/guards/' + kind, { engage: false }, data.code,
          'The ' + form.dataset.name + ' holds the account ' + (form.dataset.lockWord || 'flat') + until + '.');
      } else if (data && data.guard) {
        renderGuard(data.guard);
        if (lastState) {
          lastState.guards = (lastState.guards || []).map((g) => (g.kind === data.guard.kind ? data.guard : g));
          renderLevels(lastState.guards);
          drawGraph();
        }
      }
    } catch (e) {
      if (e.status !== 401) {
        showAlert(e.message);
        form.querySelector('.guard-note').textContent = e.message;
      }
    } finally {
      button.disabled = false;
    }
  }

  // --- the emergency actions and their typed-back code -------------------------------------

  async function emergency(path, what) {
    showAlert('');
    showNotice('');
    try {
      const data = await request('POST', path, {});
      askCode(path, {}, data.code, what);
    } catch (e) {
      if (e.status !== 401) showAlert(e.message);
    }
  }

  function askCode(path, body, code, what) {
    pending = { path, body, code };
    $('confirm-text').textContent = what + ' Type ' + code + ' back to go ahead (within a minute).';
    $('confirm-code').value = '';
    $('confirm').hidden = false;
    $('confirm-code').focus();
  }

  function hideConfirm() {
    pending = null;
    $('confirm').hidden = true;
    $('confirm-code').value = '';
  }

  async function confirmCode(event) {
    event.preventDefault();
    if (!pending) return;
    const typed = $('confirm-code').value.trim();
    if (!/^\d+$/.test(typed)) return showAlert('Please enter an integer.');
    const { path, body } = pending;
    const ok = $('confirm-ok');
    ok.disabled = true;
    showAlert('');
    try {
      const data = await request('POST', path, Object.assign({}, body, { code: typed }));
      hideConfirm();
      if (data && data.done) showNotice(data.done);
      if (data && data.guard) renderGuard(data.guard);
      refreshState();
    } catch (e) {
      if (e.status !== 401) {
        hideConfirm();
        showAlert(e.message);
      }
    } finally {
      ok.disabled = false;
    }
  }

  // --- the notices: one try on every channel, each one's result --------------------------

  async function testNotice() {
    showAlert('');
    showNotice('');
    const button = $('test-notice');
    button.disabled = true;
    try {
      const data = await request('POST', '/api/test-notice', {});
      const channels = (data && data.channels) || [];
      const text = 'Test notice: ' + channels.map((c) =>
        c.channel + (c.ok ? ' sent' : ' failed (' + c.error + ')')).join(', ');
      if (channels.every((c) => c.ok)) showNotice(text); else showAlert(text);
    } catch (e) {
      if (e.status !== 401) showAlert(e.message);
    } finally {
      button.disabled = false;
    }
  }

  // --- folding on a phone ---------------------------------------------------------------

  // On a narrow screen the forms of the guards not engaged fold to their titles, so that the
  // engaged guards, the positions and the journal are not pages away; a title opens its form.
  const narrow = window.matchMedia('(max-width: 599px)');
  function foldGuards() {
    for (const form of document.querySelectorAll('form.guard')) {
      const fold = narrow.matches && form.dataset.engaged !== 'true' && form.dataset.open !== 'true';
      form.classList.toggle('folded', fold);
      const button = form.querySelector('h3 .fold');
      if (button) button.setAttribute('aria-expanded', fold ? 'false' : 'true');
      const mark = form.querySelector('h3 .fold-mark');
      if (mark) mark.textContent = fold ? ' \u25B8' : ' \u25BE';
    }
  }
  function addFold(form) {
    const title = form.querySelector('h3');
    if (!title) return;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'fold';
    button.textContent = title.textContent;
    title.textContent = '';
    title.appendChild(button);
    // The arrow is for the eye only: the button's name stays the guard's.
    const mark = document.createElement('span');
    mark.className = 'fold-mark';
    mark.setAttribute('aria-hidden', 'true');
    title.appendChild(mark);
    button.addEventListener('click', () => {
      form.dataset.open = form.classList.contains('folded') ? 'true' : 'false';
      foldGuards();
    });
  }
  narrow.addEventListener('change', foldGuards);

  // --- start ----------------------------------------------------------------------------

  $('sign-in-form').addEventListener('submit', signIn);
  $('sign-out').addEventListener('click', signOut);
  for (const form of document.querySelectorAll('form.guard')) {
    addFold(form);
    addQuestion(form);
    form.addEventListener('submit', submitGuard);
    form.addEventListener('change', () => optionsFollow(form));
    optionsFollow(form);
  }
  foldGuards();
  $('close-all').addEventListener('click', () => emergency('/api/close-all', 'Close every open position?'));
  $('cancel-all').addEventListener('click', () => emergency('/api/cancel-all', 'Cancel every pending order?'));
  $('confirm').addEventListener('submit', confirmCode);
  $('confirm-cancel').addEventListener('click', hideConfirm);
  $('test-notice').addEventListener('click', testNotice);

  // A reload in the same tab keeps the session while the server still knows it.
  if (csrf) {
    signedIn = true;
    request('GET', '/api/state').then((state) => {
      if (!signedIn) return;
      startSession();
      render(state);
    }).catch((e) => {
      if (e.status !== 401) signOutHere(e.message);
    });
  } else {
    showView(false);
  }
})();
