'use strict';
// The page: units and their line health, each unit's signals by register group, live
// updates over Server-Sent Events (polling once a second where they fail), writes.

const page = { layout: null, listing: null, units: new Map(), codes: new Map(), polling: false, latencies: [],
               events: null, framesOpen: false };
window.zelPage = page;  // for a look from the browser's console (and the tests)

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('data-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': HTTP ' + response.status);
  return response.json();
}

function range(row) {
  // A register that holds a code (the baud rate): the code is written, not the text shown.
  if (row.codes) return '写入代码 write the code: ' + row.codes.map((text, code) => code + ' = ' + text).join(', ');
  const digits = Math.max(0, Math.round(Math.log10(row.scale)));
  return '范围 ' + row.minimum + '–' + row.maximum + '，分辨率 ' + row.resolution.toFixed(digits);
}

// One write: the answer is the runner's, after the echo came (or every attempt failed).
async function submit(unit, body, outcome) {
  outcome.className = 'outcome pending';
  outcome.textContent = '等待回应… waiting for the echo';
  const headers = { 'Content-Type': 'application/json' };
  const token = document.getElementById('token').value;
  if (token) headers.Authorization = 'Bearer ' + token;
  try {
    const response = await fetch('/api/control', { method: 'POST', headers, body: JSON.stringify(body) });
    const answer = await response.json();
    const reason = answer.reason || answer.error || answer.message || '';
    if (!response.ok || answer.ok === false) {
      outcome.className = 'outcome refused';
      outcome.textContent = '拒绝 refused: ' + (reason || 'HTTP ' + response.status);
    } else if (answer.outcome === 1) {
      outcome.className = 'outcome ok';
      outcome.textContent = '已确认 confirmed (echo received)';
    } else if (answer.outcome === 3) {
      outcome.className = 'outcome refused';
      outcome.textContent = '失败 failed' + (reason ? ': ' + reason : '');
    } else {
      outcome.className = 'outcome refused';
      outcome.textContent = '无回应 no echo' + (reason ? ': ' + reason : '');
    }
  } catch (error) {
    outcome.className = 'outcome refused';
    outcome.textContent = '错误 error: ' + error.message;
  }
}

function setpointControl(unit, row) {
  const input = el('input', { type: 'number', min: row.minimum, max: row.maximum, step: row.resolution,
                              inputMode: 'decimal', 'data-setpoint': row.id });
  const outcome = el('span', { class: 'outcome' });
  const button = el('button', { type: 'button', textContent: '写入 write' });
  button.addEventListener('click', () => {
    // The text as typed: the runner checks range and resolution, and says why it refuses.
    submit(unit, { unit: unit.dataId, setpoint: row.id, value: input.value.trim() }, outcome);
  });
  return el('div', { class: 'write' }, input, button, el('span', { class: 'hint', textContent: range(row) }), outcome);
}

function relayControl(unit, row) {
  const outcome = el('span', { class: 'outcome' });
  const box = el('div', { class: 'write', 'data-relay': row.signal });
  for (const [id, text] of [[row.write0, row.text0], [row.write1, row.text1]]) {
    if (!id) continue;
    const button = el('button', { type: 'button', textContent: '→ ' + text, 'data-id': id });
    button.addEventListener('click', () => submit(unit, { unit: unit.dataId, relay: id }, outcome));
    box.append(button);
  }
  box.append(outcome);
  return box;
}

function buildUnit(info) {
  const layout = page.layout;
  const unit = { dataId: info.dataId, rows: new Map(), gated: [], view: null, receivedAt: 0 };
  const dd = () => el('dd', {}, '—');
  unit.health = { port: dd(), state: dd(), lastGood: dd(), data: dd(), rounds: dd(), requests: dd(), errors: dd() };
  const h = unit.health;
  unit.card = el('article', { class: 'card', 'data-unit': info.dataId },
    el('h2', { textContent: '机组 unit ' + info.dataId }),
    el('dl', {}, el('dt', {}, '端口 port'), h.port, el('dt', {}, '状态 state'), h.state,
      el('dt', {}, '上次成功 last good'), h.lastGood, el('dt', {}, '数据 data'), h.data,
      el('dt', {}, '轮询 rounds'), h.rounds,
      el('dt', {}, '请求 requests'), h.requests, el('dt', {}, '错误 errors'), h.errors));
  unit.card.tabIndex = 0;
  unit.card.addEventListener('click', () => select(info.dataId));
  unit.card.addEventListener('keydown', event => { if (event.key === 'Enter') select(info.dataId); });
  document.getElementById('units').append(unit.card);

  unit.updated = el('span', { class: 'updated', textContent: '' });
  unit.nodata = el('div', { class: 'nodata', textContent: '数据未就绪 no data yet: no round of this unit has completed' });
  unit.banner = el('div', { class: 'banner clear', textContent: '' });
  unit.staleNote = el('div', { class: 'stale-note', hidden: true });
  unit.panel = el('section', { class: 'panel', 'data-unit': info.dataId },
    el('h2', {}, '机组 unit ' + info.dataId, unit.updated), unit.nodata, unit.staleNote, unit.banner);

  const setpoints = new Map((layout.setpoints || []).map(row => [row.signal, row]));
  const relays = new Map((layout.relays || []).map(row => [row.signal, row]));
  const groups = el('div', { class: 'groups' });
  unit.panel.append(groups);
  for (const group of layout.groups) {
    const body = el('tbody');
    for (const signal of group.signals) {
      const value = el('td', { class: 'value', textContent: '—' });
      const name = el('td', { class: 'name' }, signal.name);
      const tr = el('tr', { 'data-signal': signal.name }, name, el('td', { class: 'ref', textContent: signal.ref }), value);
      if (page.listing.writes && setpoints.has(signal.name)) name.append(setpointControl(unit, setpoints.get(signal.name)));
      if (page.listing.writes && relays.has(signal.name)) {
        const row = relays.get(signal.name);
        const control = relayControl(unit, row);
        name.append(control);
        if (row.gated) {
          // In its place while the unit runs automatically: why there is nothing to press.
          const why = el('div', { class: 'hint', textContent: '仅手动模式 manual mode only', hidden: true });
          name.append(why);
          unit.gated.push({ control, why });
        }
      }
      body.append(tr);
      unit.rows.set(signal.name, { tr, value, signal, group: group.key, body });
    }
    groups.append(el('details', { open: true, 'data-group': group.key },
      el('summary', { textContent: group.title + ' (' + group.signals.length + ')' }), el('table', {}, body)));
  }
  unit.frames = el('pre', { class: 'frames', textContent: '' });
  // Closed until asked for: only then do the updates carry the line's frames.
  const framesView = el('details', { 'data-group': 'frames' },
    el('summary', { textContent: '最近报文 last frames' }), unit.frames);
  framesView.addEventListener('toggle', () => framesToggled());
  groups.append(framesView);
  document.getElementById('panels').append(unit.panel);
  if (window.zelHistory) window.zelHistory.attach(unit);
  page.units.set(info.dataId, unit);
  render(unit);
}

// One unit's panel at a time; its card is marked.
function select(dataId) {
  for (const [id, unit] of page.units) {
    unit.panel.hidden = id !== dataId;
    unit.card.classList.toggle('selected', id === dataId);
  }
  if (location.hash !== '#unit-' + dataId) history.replaceState(null, '', '#unit-' + dataId);
  if (window.zelHistory) window.zelHistory.shown(dataId);
}

// A number to the digits its encoding carries, with its unit where the table names one;
// a text that stands for a set-point's code with its code beside it ("9600 (代码 code 3)").
function formatValue(value, signal) {
  const codes = page.codes.get(signal.name);
  if (codes && typeof value === 'string' && codes.includes(value)) return value + ' (代码 code ' + codes.indexOf(value) + ')';
  if (typeof value === 'number' && typeof signal.decimals === 'number')
    return value.toFixed(signal.decimals) + (signal.unit ? ' ' + signal.unit : '');
  if (value === null || value === undefined) return '—';
  return String(value);
}

// Stale: the unit has data, but its last good round is older than the runner's stale age
// (or there was none since the cache); the same rule that takes its series off /metrics.
function isStale(unit) {
  const stats = unit.view && unit.view.stats;
  if (!stats || !stats.hasData || typeof stats.staleAfterMs !== 'number') return false;
  const age = stats.lastGoodRoundAgeMs;
  return typeof age !== 'number' || age + (Date.now() - unit.receivedAt) > stats.staleAfterMs;
}

function ageText(ms) {
  if (typeof ms !== 'number') return '—';
  const s = ms / 1000;
  return s < 60 ? s.toFixed(1) + ' s' : s < 3600 ? (s / 60).toFixed(1) + ' min' : (s / 3600).toFixed(1) + ' h';
}

function clockText(ms) {
  return new Date(ms).toLocaleTimeString('zh-CN', { hour12: false });
}

// The unit as the runner judges it ("unitState"): answering, not answering since the first
// of its failed rounds, never answered, its port down.
function stateText(stats) {
  const since = typeof stats.notAnsweringSinceMs === 'number' ? ' ' + clockText(stats.notAnsweringSinceMs) : '';
  const backingOff = stats.state === 'backingOff' ? ' · 退避 backing off' : '';
  switch (stats.unitState) {
    case 'answering': return '应答 answering';
    case 'notAnswering': return '无应答 not answering since' + since + backingOff;
    case 'neverAnswered': return '从未应答 never answered' + (since ? ', tried since' + since : '') + backingOff;
    case 'portDown': return '端口断开 port down';
    case 'noRoundYet': return '等待首轮 no round yet';
    default: return '—';
  }
}

// "as of the last good round at 14:05:33", the time the values are of.
function asOfText(stats) {
  return typeof stats.lastGoodRoundAtMs === 'number'
    ? '截至上次成功轮询 as of the last good round at ' + clockText(stats.lastGoodRoundAtMs)
    : '截至缓存 as of the record restored from the cache';
}

function renderHealth(unit) {
  const h = unit.health;
  const stats = unit.view && unit.view.stats;
  if (!stats) return;
  const down = stats.line && stats.line.down;
  h.port.className = down ? 'down-text' : 'up-text';
  h.port.textContent = (down ? '断开 down' : '正常 up') + (stats.port ? ' · ' + stats.port : '');
  h.state.textContent = stateText(stats);
  h.state.className = stats.unitState === 'answering' ? 'up-text' : stats.unitState === 'noRoundYet' ? '' : 'down-text';
  unit.card.setAttribute('data-state', stats.unitState || '');
  const age = stats.lastGoodRoundAgeMs;
  h.lastGood.textContent = typeof age === 'number' ? ageText(age + (Date.now() - unit.receivedAt)) + ' 前 ago' : '无 none yet';
  const stale = isStale(unit);
  h.data.textContent = (stale ? '陈旧 stale' + (stats.dataNote ? ': ' : '') : '') +
    (stats.dataNote || (stale ? '' : stats.hasData === false ? '数据未就绪 no data yet' : '正常 current'));
  h.data.className = stats.dataNote || stale ? 'down-text' : '';
  unit.card.classList.toggle('stale', stale);
  unit.panel.setAttribute('data-stale', stale ? 'yes' : 'no');
  // The values and the banner are the last good round's: said so once they are stale.
  unit.staleNote.hidden = !stale;
  if (stale) unit.staleNote.textContent = '陈旧 stale: ' + asOfText(stats);
  unit.banner.classList.toggle('stale', stale);
  if (unit.bannerText !== undefined)
    unit.banner.textContent = stale ? asOfText(stats) + ': ' + unit.bannerText : unit.bannerText;
  const c = stats.counters || {};
  h.rounds.textContent = (c.roundsCompleted ?? '—') + ' 完成 done / ' + (c.roundsAbandoned ?? '—') + ' 放弃 abandoned';
  h.requests.textContent = (c.requests ?? '—') + ' / 成功 good ' + (c.good ?? '—');
  h.errors.textContent = '超时 ' + (c.timeouts ?? 0) + ' · CRC ' + (c.crcErrors ?? 0) + ' · 异常 ' +
    (c.exceptions ?? 0) + ' · 其他 ' + (c.otherBadFrames ?? 0);
}

function render(unit) {
  const view = unit.view;
  const ready = !!(view && view.ready && view.snapshot);
  unit.nodata.hidden = ready;
  if (!ready && view && view.stats && view.stats.dataNote) unit.nodata.textContent = '数据未就绪 ' + view.stats.dataNote;
  unit.panel.setAttribute('data-ready', ready ? 'yes' : 'no');
  if (view && view.frames) unit.frames.textContent = view.frames.join('\n');
  if (!ready) {
    for (const row of unit.rows.values()) { row.value.textContent = '—'; row.value.removeAttribute('data-value'); }
    unit.banner.hidden = true;
    unit.bannerText = undefined;
    for (const gated of unit.gated) { gated.control.hidden = true; gated.why.hidden = false; }
    renderHealth(unit);
    return;
  }
  const snapshot = view.snapshot;
  const alerts = snapshot[page.layout.alertArray] || {};
  const active = [];
  for (const row of unit.rows.values()) {
    const value = snapshot[row.signal.name];
    row.value.textContent = formatValue(value, row.signal);
    row.value.setAttribute('data-value', JSON.stringify(value === undefined ? null : value));
    if (row.group !== 'alarms') continue;
    const on = alerts[row.signal.name] === true;
    row.tr.classList.toggle('active', on);
    if (on) active.push(row);
  }
  // Active alarms first, marked; the rest in register order.
  const alarmRows = [...unit.rows.values()].filter(row => row.group === 'alarms');
  if (alarmRows.length) {
    const body = alarmRows[0].body;
    const ordered = active.concat(alarmRows.filter(row => !active.includes(row)));
    for (const row of ordered) {
      const mark = row.tr.querySelector('.mark');
      if (row.tr.classList.contains('active') && !mark) row.tr.cells[0].prepend(el('span', { class: 'mark', textContent: '告警' }));
      if (!row.tr.classList.contains('active') && mark) mark.remove();
      body.append(row.tr);
    }
  }
  unit.banner.hidden = false;
  unit.banner.className = active.length ? 'banner' : 'banner clear';
  unit.bannerText = active.length ? '告警 ' + active.length + ': ' + active.map(r => r.signal.name).join('、')
                                  : '无告警 no active alarm';
  const manual = page.layout.manual;
  const inManual = snapshot[manual.signal] === manual.text;
  for (const gated of unit.gated) { gated.control.hidden = !inManual; gated.why.hidden = inManual; }
  // Received with the last good round: a failed round brings no values.
  const at = view.stats && view.stats.lastGoodRoundAtMs;
  unit.updated.textContent = '更新时间 ' + (snapshot[page.layout.updateTime] || '—') +
    ' · 收到 received ' + (typeof at === 'number' ? clockText(at) : '—');
  renderHealth(unit);
}

function take(view) {
  const unit = page.units.get(view.dataId);
  if (!unit) return;
  unit.view = view;
  unit.receivedAt = Date.now();
  render(unit);
  // From the end of the round to its values in the page, the last 100 rounds.
  const ended = view.stats && view.stats.lastRoundEndedAtMs;
  if (ended && ended !== unit.lastEnded) {
    unit.lastEnded = ended;
    page.latencies.push(Date.now() - ended);
    if (page.latencies.length > 100) page.latencies.shift();
  }
}

// After the whole view on connecting, each round brings only what changed of it (the
// server's view_delta): top-level members whole, changed signals, frames dropped and added.
function applyDelta(delta) {
  const unit = page.units.get(delta.dataId);
  if (!unit || !unit.view) return;
  const view = unit.view;
  for (const [key, value] of Object.entries(delta.set || {})) view[key] = value;
  if (delta.snapshot && view.snapshot) Object.assign(view.snapshot, delta.snapshot);
  for (const name of delta.removed || []) if (view.snapshot) delete view.snapshot[name];
  if (delta.frames && page.framesOpen) view.frames = (view.frames || []).slice(delta.frames.drop).concat(delta.frames.add);
  take(view);
}

function setLink(text, cls) {
  const link = document.getElementById('link');
  link.textContent = text;
  link.className = 'link ' + cls;
}

// Once a second, where the live updates cannot be had.
function poll() {
  if (page.polling) return;
  page.polling = true;
  setLink('轮询 polling', 'up');
  const once = async () => {
    for (const id of page.units.keys()) {
      try { take(await getJson('/api/units/' + id + (page.framesOpen ? '' : '?frames=0'))); }
      catch (error) { setLink('断开 ' + error.message, 'down'); }
    }
    setTimeout(once, 1000);
  };
  once();
}

// A frame view opened or closed: the updates from now on carry the frames, or not.
function framesToggled() {
  const open = [...document.querySelectorAll('details[data-group="frames"]')].some(view => view.open);
  if (open === page.framesOpen) return;
  page.framesOpen = open;
  if (!open)
    for (const unit of page.units.values()) {
      unit.frames.textContent = '';
      if (unit.view) delete unit.view.frames;
    }
  if (page.events) { page.events.close(); connect(); }
}

function connect() {
  if (!window.EventSource) return poll();
  const events = new EventSource('/api/events' + (page.framesOpen ? '?frames=1' : ''));
  page.events = events;
  events.addEventListener('unit', event => take(JSON.parse(event.data)));
  events.addEventListener('delta', event => applyDelta(JSON.parse(event.data)));
  events.onopen = () => setLink('实时 live', 'up');
  events.onerror = () => {
    if (page.events !== events) return;  // closed for a new stream
    if (events.readyState === EventSource.CLOSED) poll();
    else setLink('重连中 reconnecting', 'down');
  };
}

async function start() {
  try {
    [page.layout, page.listing] = await Promise.all([getJson('/api/layout'), getJson('/api/units')]);
  } catch (error) {
    setLink('错误 ' + error.message, 'down');
    return;
  }
  for (const row of page.layout.setpoints || []) if (row.codes) page.codes.set(row.signal, row.codes);
  document.body.setAttribute('data-writes', page.listing.writes ? 'on' : 'off');
  const box = document.getElementById('token-box');
  box.hidden = !page.listing.tokenRequired;
  const token = document.getElementById('token');
  token.value = sessionStorage.getItem('zel-host-token') || '';
  token.addEventListener('change', () => sessionStorage.setItem('zel-host-token', token.value));
  for (const info of page.listing.units) buildUnit(info);
  const wanted = Number((location.hash.match(/^#unit-(\d+)$/) || [])[1]);
  if (page.listing.units.length) select(page.units.has(wanted) ? wanted : page.listing.units[0].dataId);
  connect();
  // The ages go on between rounds.
  setInterval(() => { for (const unit of page.units.values()) renderHealth(unit); }, 1000);
}

start();
