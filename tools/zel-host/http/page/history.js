'use strict';
// The unit's history under its panel: the main groups plotted over the last hour, day or
// week from the runner's store (dygraphs), zoomed by dragging (the zoomed span is asked for
// again at its finer resolution; a double click goes back), the events marked on the time
// axis and listed; the store's gaps (stale data, rounds not kept) stay gaps.

const zelHistory = (() => {
  const SPANS = [['hour', '1 小时 hour', 3600], ['day', '1 天 day', 86400], ['week', '1 周 week', 7 * 86400]];
  const KINDS = {
    'alarm-raised': ['告警 alarm raised', '#b3261e'], 'alarm-cleared': ['恢复 alarm cleared', '#1d7a3a'],
    'unit-not-answering': ['无应答 not answering', '#9a6700'], 'unit-answering': ['应答 answering again', '#1d7a3a'],
    'line-lost': ['线路断开 line lost', '#9a6700'], 'line-back': ['线路恢复 line back', '#1d7a3a'],
    'write': ['写入 write', '#3d6fb4'], 'refusal': ['拒绝 refusal', '#7b3fb4'],
    'started': ['启动 zel-host started', '#67707c'], 'stopped': ['停止 zel-host stopped', '#67707c'],
  };
  // While a span ending now is shown, it is asked for again after a 360th of it (10 s for
  // the hour), at most every 5 minutes: a week's plots read thousands of minutes each time.
  const TICK_MS = 10000;
  const REFRESH_PARTS = 360, MAX_REFRESH_MS = 5 * 60 * 1000;
  const refreshMs = span => Math.min(span * 1000 / REFRESH_PARTS, MAX_REFRESH_MS);
  const units = new Map();  // dataId → the unit's history view
  let visible = null;

  // el() and getJson() are the page's own (app.js, which the page loads after this file):
  // nothing here runs before the page has started.

  function query(dataId, from, to, signals) {
    const q = new URLSearchParams({ unit: dataId, from: from.toFixed(3), to: to.toFixed(3) });
    for (const signal of signals || []) q.append('signal', signal);
    return q.toString();
  }

  // The series of one plot as dygraphs' rows: [Date, value or null, ...], one row per time
  // any of them has; null where a series has no point then (a gap stays a gap).
  function rows(series) {
    const byTime = new Map();
    series.forEach((s, column) => {
      for (const [t, v] of s.points) {
        if (!byTime.has(t)) byTime.set(t, new Array(series.length).fill(null));
        byTime.get(t)[column] = v;
      }
    });
    return [...byTime.keys()].sort((a, b) => a - b).map(t => [new Date(t * 1000), ...byTime.get(t)]);
  }

  function markEvents(view) {
    return (canvas, area, graph) => {
      for (const event of view.events) {
        const x = graph.toDomXCoord(event.time * 1000);
        if (x < area.x || x > area.x + area.w) continue;
        canvas.fillStyle = (KINDS[event.kind] || ['', '#67707c'])[1];
        canvas.fillRect(x - 1, area.y, 2, area.h);
      }
    };
  }

  function listEvents(view) {
    const body = view.eventRows;
    body.replaceChildren();
    for (const event of [...view.events].reverse()) {
      const [label, colour] = KINDS[event.kind] || [event.kind, '#67707c'];
      const kind = el('td', { class: 'kind' }, el('span', { class: 'swatch' }), label);
      kind.firstChild.style.background = colour;
      body.append(el('tr', { 'data-kind': event.kind },
        el('td', { class: 'time', textContent: new Date(event.time * 1000).toLocaleString('zh-CN', { hour12: false }) }),
        kind, el('td', { textContent: event.signal ? event.signal + ' (' + event.register + ')' : '' }),
        el('td', { class: 'text', textContent: event.text })));
    }
    view.eventsNote.textContent = view.truncated ? '仅最近的事件 the latest events only' : '';
  }

  // The shown span (the zoomed one, or the chosen one ending now), asked for and drawn.
  async function load(view) {
    const now = Date.now() / 1000;
    const [from, to] = view.zoom || [now - view.span, now];
    const ask = ++view.asked;
    try {
      const [plots, events] = await Promise.all([
        Promise.all(view.plots.map(p => getJson('/api/history?' + query(view.dataId, from, to, p.signals)))),
        getJson('/api/events?' + query(view.dataId, from, to))]);
      if (ask !== view.asked) return;  // a later request took its place
      view.events = events.events;
      view.truncated = events.truncated;
      view.request = { from, to };
      view.loadedAt = Date.now();
      plots.forEach((answer, i) => draw(view, view.plots[i], answer, from, to));
      listEvents(view);
      view.status.textContent = '';
      view.section.setAttribute('data-loaded', String(view.asked));
    } catch (error) {
      view.status.textContent = '错误 error: ' + error.message;
    }
  }

  function draw(view, plot, answer, from, to) {
    plot.answer = answer;
    const series = answer.series;
    const data = rows(series);
    const step = series.length ? series[0].step : 0;
    plot.note.textContent = series.length && series[0].resolution === 'minute' ? '每分钟 per minute' + (step > 60 ? ', ' + step + ' s' : '')
      : step > 0 ? '平均 ' + step + ' s means' : '每轮 every round';
    const options = {
      labels: ['time', ...series.map(s => s.signal)], file: data.length ? data : [[new Date(from * 1000), ...series.map(() => null)]],
      dateWindow: [from * 1000, to * 1000], connectSeparatedPoints: false, drawGapEdgePoints: true,
      legend: 'follow', ylabel: plot.unit || '', underlayCallback: markEvents(view),
      zoomCallback: (minX, maxX) => zoomed(view, plot, minX, maxX), animatedZooms: false,
    };
    if (!plot.graph) plot.graph = new Dygraph(plot.canvas, options.file, options);
    else plot.graph.updateOptions(options);
  }

  // A drag zooms in (the span is asked for again, finer); a double click goes back to the
  // chosen span.
  function zoomed(view, plot, minX, maxX) {
    view.zoom = plot.graph.isZoomed('x') ? [minX / 1000, maxX / 1000] : null;
    view.zoomNote.hidden = !view.zoom;
    load(view);
  }

  function choose(view, span) {
    view.span = span;
    view.zoom = null;
    view.zoomNote.hidden = true;
    for (const button of view.buttons) button.classList.toggle('chosen', Number(button.dataset.span) === span);
    load(view);
  }

  // Called by the page for each unit it builds; nothing where the runner keeps no history.
  function attach(unit) {
    const page = window.zelPage;
    if (!page.listing.history || !window.Dygraph) return;
    const view = { dataId: unit.dataId, span: SPANS[0][2], zoom: null, asked: 0, events: [], plots: [], buttons: [] };
    const bar = el('div', { class: 'spans' });
    for (const [key, text, seconds] of SPANS) {
      const button = el('button', { type: 'button', textContent: text, 'data-span': String(seconds), 'data-key': key });
      button.addEventListener('click', () => choose(view, seconds));
      view.buttons.push(button);
      bar.append(button);
    }
    view.zoomNote = el('span', { class: 'hint', textContent: '已放大：双击还原 zoomed: double-click to go back', hidden: true });
    view.status = el('span', { class: 'hint' });
    bar.append(view.zoomNote, view.status);
    const plots = el('div', { class: 'plots' });
    for (const group of page.layout.plots || []) {
      const plot = { key: group.key, signals: group.signals, unit: group.unit, graph: null,
                     canvas: el('div', { class: 'plot-canvas' }), note: el('span', { class: 'hint' }) };
      plots.append(el('figure', { class: 'plot', 'data-plot': group.key },
        el('figcaption', {}, group.title + ' ', plot.note), plot.canvas));
      view.plots.push(plot);
    }
    view.eventRows = el('tbody');
    view.eventsNote = el('span', { class: 'hint' });
    view.section = el('section', { class: 'history', 'data-unit': unit.dataId },
      el('h3', {}, '历史 history'), bar, plots,
      el('details', { class: 'events', open: true },
        el('summary', {}, '事件 events ', view.eventsNote), el('table', {}, view.eventRows)));
    unit.panel.append(view.section);
    units.set(unit.dataId, view);
    for (const button of view.buttons) button.classList.toggle('chosen', Number(button.dataset.span) === view.span);
  }

  // The unit whose panel shows: its history is drawn now and kept current.
  function shown(dataId) {
    visible = units.get(dataId) || null;
    if (visible) load(visible);
  }

  setInterval(() => {
    if (visible && !visible.zoom && !document.hidden && Date.now() - (visible.loadedAt || 0) >= refreshMs(visible.span))
      load(visible);
  }, TICK_MS);

  return { attach, shown, units, load, zoomed };
})();
window.zelHistory = zelHistory;
