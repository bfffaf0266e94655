// sheet.js - the properties sheet: the lease on the server's configuration
// (taken on entry, renewed while the sheet is shown, given up on leaving),
// its tabs, and the settings pages drawn from the server's own table of
// settings. A page is saved when it is left, so nothing typed is lost.
import { call, get, csrfToken } from './api.js';
import { $, el, clear } from './dom.js';
import { usersPage, mappingsPage } from './users.js';
import { listsPage } from './lists.js';

const sheet = { pages: [], current: null, renew: null, open: false, editor: null };

const plain = (label) => label.replace(/&/g, '');

function message(text, isError) {
  const m = $('sheet-message');
  m.textContent = text || '';
  m.className = isError ? 'error' : 'notice';
}

// The lease: renewed at a third of its time so one lost request does no harm.
async function openLease() {
  try {
    const s = await call('POST', '/api/properties/open');
    sheet.open = true;
    $('sheet-busy').hidden = true;
    $('sheet-body').hidden = false;
    clearInterval(sheet.renew);
    const every = Math.max(500, (s.leaseSeconds * 1000) / 3);
    sheet.renew = setInterval(() => {
      call('POST', '/api/properties/renew').catch(() => leaseLost());
    }, every);
    return true;
  } catch (e) {
    $('sheet-body').hidden = true;
    $('sheet-busy').hidden = false;
    $('sheet-busy-text').textContent = e.message;
    return false;
  }
}

function leaseLost() {
  clearInterval(sheet.renew);
  sheet.open = false;
  message('The properties were closed (not used for too long). Open them again to go on.', true);
}

export async function closeSheet() {
  if (!sheet.open) return;
  await leavePage();
  clearInterval(sheet.renew);
  sheet.open = false;
  try { await call('POST', '/api/properties/close'); } catch (e) { /* gone already */ }
}

// The tab being left saves what it edits; false keeps the user on it.
async function leavePage() {
  if (!sheet.editor) return true;
  try {
    const result = await sheet.editor.save();
    // The restart notice of a page left stays in sight on the next one.
    sheet.notice = result && result.restart ? result.restart : '';
    return true;
  } catch (e) {
    message(e.message, true);
    return false;
  }
}

function drawTabs() {
  const tabs = $('sheet-tabs');
  clear(tabs);
  for (const p of sheet.pages) {
    tabs.append(el('a', { href: '#properties/' + p.id, id: 'tab-' + p.id,
      class: p.id === sheet.current ? 'tab current' : 'tab' }, p.title));
  }
}

export async function showSheet(pageId) {
  if (!sheet.pages.length) sheet.pages = (await get('/api/settings')).pages;
  if (!sheet.open && !(await openLease())) return;
  const page = sheet.pages.find((p) => p.id === pageId) || sheet.pages[0];
  if (sheet.current && sheet.current !== page.id && !(await leavePage())) {
    history.replaceState(null, '', '#properties/' + sheet.current);
    return;
  }
  sheet.current = page.id;
  drawTabs();
  message(sheet.notice || '');
  sheet.notice = '';
  $('sheet-title').textContent = page.title;
  $('sheet-description').textContent = page.description;
  const panel = $('sheet-panel');
  clear(panel);
  if (page.id === 'users') sheet.editor = await usersPage(panel, message);
  else if (page.id === 'mappings') sheet.editor = await mappingsPage(panel, message);
  else if (page.id === 'lists') sheet.editor = await listsPage(panel, message);
  else if (page.settings) sheet.editor = await settingsPage(panel, page.id);
  else {
    sheet.editor = null;
    panel.append(el('p', {}, 'This page is not available in this version of the console.'));
  }
}

// One control for a setting; value() reads it back in the API's form.
function control(f, value, idPrefix) {
  const id = idPrefix + f.name;
  let input;
  let read;
  if (f.kind === 'flag') {
    input = el('input', { type: 'checkbox', id });
    input.checked = value === 1;
    read = () => (input.checked ? 1 : 0);
  } else if (f.kind === 'number' || f.kind === 'port') {
    input = el('input', { type: 'number', id, min: f.min, max: f.max, step: 1 });
    input.value = value;
    read = () => (input.value.trim() === '' || isNaN(Number(input.value)) ? input.value : Number(input.value));
  } else if (f.kind === 'choice') {
    input = el('select', { id }, ...f.choices.map((c) => el('option', { value: c }, c)));
    input.value = value;
    read = () => input.value;
  } else if (f.kind === 'list') {
    input = el('textarea', { id, rows: 3 });
    input.value = value.join('\n');
    read = () => input.value.split(/[\r\n,;]+/).map((s) => s.trim()).filter((s) => s);
  } else if (f.kind === 'days') {
    const names = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
    const boxes = names.map((n, i) => {
      const b = el('input', { type: 'checkbox', id: id + i });
      b.checked = value[i] === 1;
      return b;
    });
    input = el('span', { id, class: 'days' }, ...boxes.flatMap((b, i) => [el('label', {}, b, names[i])]));
    read = () => boxes.map((b) => (b.checked ? 1 : 0));
  } else if (f.kind === 'password') {
    input = el('input', { type: 'password', id, maxlength: f.maxLength, autocomplete: 'new-password',
      placeholder: 'unchanged' });
    read = () => input.value;
  } else if (f.maxLength && f.maxLength >= 1000) {
    input = el('textarea', { id, rows: 2, maxlength: f.maxLength });
    input.value = value;
    read = () => input.value;
  } else {
    input = el('input', { id, maxlength: f.maxLength || 100000 });
    input.value = value;
    read = () => input.value;
  }
  const label = el('label', { for: id }, plain(f.label));
  if (f.kind === 'days') label.removeAttribute('for');
  return { row: el('div', { class: f.kind === 'flag' ? 'setting flag' : 'setting' }, label, input), read, name: f.name };
}

async function settingsPage(panel, id) {
  let data = await get('/api/settings/' + id);
  let controls = [];
  let recordControls = [];   // per record index
  let shown = 0;

  const draw = () => {
    clear(panel);
    controls = (data.fields || []).map((f) => control(f, data.values[f.name], 'set-'));
    panel.append(el('div', { class: 'settings' }, ...controls.map((c) => c.row)));
    if (data.records) {
      const pick = el('select', { id: 'record-select' },
        ...data.records.map((r, i) => el('option', { value: i }, (r.values.Name || r.key))));
      pick.value = shown;
      recordControls = data.records.map((r, i) =>
        data.recordFields.map((f) => control(f, r.values[f.name], 'rec' + i + '-')));
      const boxes = recordControls.map((cs, i) => {
        const box = el('div', { class: 'settings record', id: 'record-' + i }, ...cs.map((c) => c.row));
        box.hidden = i !== shown;
        return box;
      });
      pick.addEventListener('change', () => {
        shown = Number(pick.value);
        boxes.forEach((b, i) => { b.hidden = i !== shown; });
      });
      panel.append(el('label', {}, 'Entry ', pick), ...boxes);
      if (data.maxRecords) {
        panel.append(el('button', { type: 'button', id: 'record-add', onclick: () => saveWith({ add: 1 }) }, 'Add'));
      }
    }
    panel.append(el('div', { class: 'actions' },
      el('button', { type: 'button', id: 'sheet-save', onclick: () => editor.save().catch((e) => message(e.message, true)) }, 'Save')));
  };

  const body = () => {
    const b = { version: data.version };
    if (data.fields) b.values = Object.fromEntries(controls.map((c) => [c.name, c.read()]));
    if (data.records) {
      b.records = recordControls.map((cs, i) => ({ index: i, values: Object.fromEntries(cs.map((c) => [c.name, c.read()])) }));
    }
    return b;
  };

  const saveWith = async (extra) => {
    const result = await call('PUT', '/api/settings/' + id, { ...body(), ...extra });
    data = result;
    draw();
    if (result.restart) message(result.restart, false);
    else message('Saved.', false);
    return result;
  };

  const editor = { save: () => saveWith({}) };
  draw();
  if (data.restartNotice) panel.prepend(el('p', { class: 'hint' }, data.restartNotice.replace('\n', ' ')));
  return editor;
}

$('sheet-retry').addEventListener('click', () => showSheet(sheet.current || 'users'));
// A tab that goes away gives the properties back at once where it can; the
// lease running out covers the rest.
window.addEventListener('pagehide', () => {
  if (sheet.open) fetch('/api/properties/close', { method: 'POST', keepalive: true, credentials: 'same-origin',
    headers: { 'X-CSRF-Token': csrfToken() || '' } }).catch(() => {});
});
