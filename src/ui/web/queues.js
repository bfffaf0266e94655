// queues.js - the queue summary and the queue browser.
import { get, call, queuePath } from './api.js';
import { $, el, clear, sorter } from './dom.js';

const PAGE = 100;
const summarySort = sorter();
let summaryRows = [];
const browserSort = sorter();
const browser = { queue: null, offset: 0, newest: false, page: null, selected: new Set() };

export function oneMessageText(n) {
  return n === 1 ? 'Are you sure you want to delete this message permanently?'
                 : 'Are you sure you want to delete these messages permanently?';
}

function drawSummary() {
  const body = $('summary').tBodies[0];
  clear(body);
  for (const q of summarySort.apply(summaryRows)) {
    body.append(el('tr', {},
      el('td', {}, el('a', { href: '#queue/' + encodeURIComponent(q.name) }, q.name)),
      el('td', {}, q.pending)));
  }
}

export async function showSummary() {
  summaryRows = (await get('/api/queues')).queues;
  drawSummary();
}

for (const b of document.querySelectorAll('#summary th button')) {
  b.addEventListener('click', () => { summarySort.choose(b.dataset.sort); drawSummary(); });
}

function drawRows() {
  const p = browser.page;
  const body = $('messages').tBodies[0];
  clear(body);
  $('col-party').textContent = p.outgoing ? 'To' : 'From';
  $('browser-locked').hidden = !p.locked;
  $('browser-delete').disabled = p.locked;
  const rows = p.messages.map((m) => ({ ...m, party: p.outgoing ? m.to : m.from }));
  for (const m of browserSort.apply(rows)) {
    const box = el('input', { type: 'checkbox', 'aria-label': 'Select ' + m.file });
    box.checked = browser.selected.has(m.file);
    const tr = el('tr', { 'data-file': m.file, class: box.checked ? 'selected' : '' },
      el('td', { class: 'pick' }, box),
      el('td', { class: 'party', 'data-label': p.outgoing ? 'To' : 'From' }, m.party),
      el('td', { class: 'subject' }, el('a', { href: viewLink(m.file) }, m.subject)),
      el('td', { class: 'sent', 'data-label': 'Sent' }, m.sent),
      el('td', { class: 'size', 'data-label': 'Size' }, m.size));
    box.addEventListener('change', () => {
      if (box.checked) browser.selected.add(m.file); else browser.selected.delete(m.file);
      tr.className = box.checked ? 'selected' : '';
    });
    body.append(tr);
  }
  const last = Math.min(p.total, browser.offset + p.messages.length);
  $('browser-range').textContent = p.total ? `${browser.offset + 1}-${last} of ${p.total}` : 'No messages';
  $('browser-prev').disabled = browser.offset === 0;
  $('browser-next').disabled = last >= p.total;
}

function viewLink(file) {
  return '#view/' + encodeURIComponent(browser.queue) + '/' + encodeURIComponent(file);
}

async function loadPage() {
  $('browser-error').textContent = '';
  const order = browser.newest ? '&order=newest' : '';
  browser.page = await get(queuePath(browser.queue) + `?offset=${browser.offset}&limit=${PAGE}${order}`);
  drawRows();
}

export async function reloadBrowser() {
  if (browser.queue !== null) await loadPage();
}

export async function showBrowser(queue) {
  if (queue !== browser.queue) {
    browser.queue = queue;
    browser.offset = 0;
    browser.selected.clear();
  }
  const names = (await get('/api/queues')).queues.map((q) => q.name);
  const select = $('queue-select');
  clear(select);
  for (const n of names) select.append(el('option', { value: n }, n));
  select.value = queue;
  await loadPage();
}

// Deletes files of the queue after the confirmation; true when all went.
export async function deleteFiles(queue, files) {
  if (!files.length || !window.confirm(oneMessageText(files.length))) return false;
  for (const f of files) await call('DELETE', queuePath(queue, f));
  return true;
}

$('queue-select').addEventListener('change', (e) => {
  location.hash = '#queue/' + encodeURIComponent(e.target.value);
});
$('browser-prev').addEventListener('click', () => { browser.offset = Math.max(0, browser.offset - PAGE); loadPage(); });
$('browser-next').addEventListener('click', () => { browser.offset += PAGE; loadPage(); });
$('browser-order').addEventListener('click', () => {
  browser.newest = !browser.newest;
  $('browser-order').textContent = browser.newest ? 'Oldest first' : 'Newest first';
  browser.offset = 0;
  loadPage();
});
$('browser-view').addEventListener('click', () => {
  if (browser.selected.size !== 1) { $('browser-error').textContent = 'Select exactly one message to view.'; return; }
  location.hash = viewLink([...browser.selected][0]);
});
$('browser-delete').addEventListener('click', async () => {
  const files = [...browser.selected];
  if (!files.length) { $('browser-error').textContent = 'Select the messages to delete.'; return; }
  try {
    if (await deleteFiles(browser.queue, files)) {
      browser.selected.clear();
      await loadPage();
    }
  } catch (e) {
    $('browser-error').textContent = e.message;
    await loadPage();
  }
});
for (const b of document.querySelectorAll('#messages th button')) {
  b.addEventListener('click', () => { browserSort.choose(b.dataset.sort); drawRows(); });
}
