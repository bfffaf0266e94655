// status.js - the status view: state, progress, counts, polls, history,
// and the traffic plots with their numbers.
import { get } from './api.js';
import { $, el, clear, numbersTable } from './dom.js';

const SERIES = {
  lan: 'Received from the LAN',
  collected: 'Collected from the provider',
  sent: 'Sent to the provider',
  delivered: 'Delivered locally',
};
const COLOURS = { lan: '#1f77b4', collected: '#2ca02c', sent: '#d62728', delivered: '#9467bd' };
const charts = {};
let lastHistory = '';

let lastIcon = -1;

// The tray icon as the favicon: a green mark for waiting incoming mail, a
// red one for outgoing, and a frame that blinks while a cycle is online
// (icon = phase 0-2, +3 incoming, +6 outgoing).
function showIcon(icon) {
  if (icon === lastIcon) return;
  lastIcon = icon;
  const phase = icon % 3, incoming = Math.floor(icon / 3) % 2 === 1, outgoing = icon >= 6;
  const frame = phase === 1 ? '#e80' : phase === 2 ? '#fc4' : '#244';
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">'
    + `<rect width="16" height="16" rx="3" fill="${frame}"/><path d="M3 5h10v7H3z" fill="#fff"/>`
    + (incoming ? '<circle cx="4" cy="12" r="3" fill="#2a2"/>' : '')
    + (outgoing ? '<circle cx="12" cy="12" r="3" fill="#d22"/>' : '') + '</svg>';
  document.querySelector('link[rel=icon]').href = 'data:image/svg+xml,' + encodeURIComponent(svg);
}

export function showStatus(s) {
  document.title = s.tip;
  showIcon(s.icon);
  $('st-state').textContent = s.state;
  $('progress-upper').style.width = s.progress.upper + '%';
  $('progress-lower').style.width = s.progress.lower + '%';
  $('st-out').textContent = s.outQueue;
  $('st-in').textContent = s.inQueues;
  $('st-last').textContent = s.lastPoll;
  $('st-next').textContent = s.nextPoll;
  const joined = s.history.join('\n');
  if (joined !== lastHistory) {
    lastHistory = joined;
    const list = $('st-history');
    const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    clear(list);
    for (const line of s.history.slice(-100)) list.append(el('li', {}, line));
    if (atEnd) list.scrollTop = list.scrollHeight;
  }
}

export async function refreshStatus() {
  showStatus(await get('/api/status'));
}

function plot(id, type, labels, datasets) {
  if (!window.Chart) return;
  if (charts[id]) {
    charts[id].data.labels = labels;
    charts[id].data.datasets = datasets;
    charts[id].update('none');
    return;
  }
  charts[id] = new window.Chart($(id), {
    type, data: { labels, datasets },
    options: { animation: false, maintainAspectRatio: false, responsive: true,
               scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } },
  });
}

function seriesSets(values) {
  return Object.keys(SERIES).map((k) => ({
    label: SERIES[k], data: values[k], borderColor: COLOURS[k], backgroundColor: COLOURS[k],
  }));
}

function named(values) {
  const out = {};
  for (const k of Object.keys(SERIES)) out[SERIES[k]] = values[k];
  return out;
}

export async function refreshTraffic() {
  const t = await get('/api/traffic');
  plot('plot-hours', 'line', t.hourLabels, seriesSets(t.perHour));
  plot('plot-days', 'bar', t.dayLabels, seriesSets(t.perDay));
  const users = t.mailboxes.map((m) => m.user);
  plot('plot-boxes', 'bar', users, [
    { label: 'Messages', data: t.mailboxes.map((m) => m.messages), backgroundColor: '#1f77b4' },
  ]);
  for (const [id, caption, labels, values] of [
    ['numbers-hours', 'Messages per hour', t.hourLabels, named(t.perHour)],
    ['numbers-days', 'Messages per day', t.dayLabels, named(t.perDay)],
    ['numbers-boxes', 'Mailboxes', users, {
      Messages: t.mailboxes.map((m) => m.messages), Bytes: t.mailboxes.map((m) => m.bytes) }],
  ]) {
    clear($(id));
    $(id).append(numbersTable(caption, labels, values));
  }
}
