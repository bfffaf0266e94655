// users.js - the Users page (each user's record, autoresponder, information,
// plan and directory data, the queue browser link, export and import) and
// the Mappings page.
import { call, get, csrfToken } from './api.js';
import { $, el, clear } from './dom.js';

const FLAGS = [
  ['administrator', 'Administrator'], ['sendOnlyToAssistant', 'Send only to assistant'],
  ['inEveryone', "In 'Everyone' list"], ['internetMail', 'Internet mail allowed'],
  ['autoResponderDiscards', 'Autoresponder discards the message'],
  ['autoResponderEveryMessage', 'Autoresponder answers every message'],
  ['monitorMessages', 'Monitor messages'], ['useForwarding', 'Forward mail'],
];
const TEXTS = [
  ['userId', 'User ID', 32], ['password', 'Password', 16], ['assistant', 'Assistant', 80],
  ['replyAddress', 'Reply address', 80], ['group', 'Group', 16], ['forwardTo', 'Forward to', 80],
];
const FILES = [
  ['autoresponder', 'Autoresponder text (autorespond.txt; empty: no autoresponder)'],
  ['autoresponderCommand', 'Autoresponder program (autorespond.cmd)'],
  ['info', 'Information (UserInfo.Txt)'], ['plan', 'Plan (UserPlan.Txt)'],
];
// The import's option bits, as the server takes them.
const IMPORT = [
  [1, 'imp-reimport', 'Re-import Exported File', true], [2, 'imp-details', 'Import All Details', true],
  [4, 'imp-fromfile', 'From File', true, 'pw'], [8, 'imp-random', 'Random', false, 'pw'],
  [16, 'imp-username', 'UserName', false, 'pw'], [32, 'imp-fixed', '"Kestrels"', false, 'pw'],
  [64, 'imp-encrypted', 'Encrypted', true], [128, 'imp-update', 'Update Existing Users', false],
  [256, 'imp-remove', 'Remove Users not present', false],
];

function field(id, label, input) { return el('label', { for: id }, label, input); }

function userForm(u, isNew) {
  const inputs = {};
  const parts = [];
  for (const [name, label, max] of TEXTS) {
    const i = el('input', { id: 'user-' + name, maxlength: max,
      type: name === 'password' ? 'password' : 'text', autocomplete: 'off' });
    if (name === 'password') i.placeholder = isNew ? '' : 'unchanged';
    else i.value = u[name] || '';
    inputs[name] = i;
    parts.push(field(i.id, label, i));
  }
  const size = el('input', { id: 'user-maxOutgoingSize', type: 'number', min: 0, max: 65535 });
  size.value = u.maxOutgoingSize || 0;
  parts.push(field(size.id, 'Largest outgoing message (KB, 0 no limit)', size));
  for (const [name, label] of FLAGS) {
    const b = el('input', { type: 'checkbox', id: 'user-' + name });
    b.checked = isNew ? (name === 'inEveryone' || name === 'internetMail') : !!u[name];
    inputs[name] = b;
    parts.push(el('label', { class: 'flag' }, b, label));
  }
  const files = u.files || {};
  for (const [name, label] of FILES) {
    const t = el('textarea', { id: 'user-file-' + name, rows: 3 });
    t.value = files[name] || '';
    inputs['file-' + name] = t;
    parts.push(field(t.id, label, t));
  }
  const dir = el('textarea', { id: 'user-directory', rows: 3 });
  dir.value = (files.directory || []).map(([n, v]) => n + ':' + v).join('\n');
  parts.push(field(dir.id, 'Directory data (LDAP.DAT, one name:value a line)', dir));
  const read = () => {
    const b = {};
    for (const [name] of TEXTS) b[name] = inputs[name].value;
    for (const [name] of FLAGS) b[name] = inputs[name].checked;
    b.maxOutgoingSize = Number(size.value) || 0;
    b.files = {};
    for (const [name] of FILES) b.files[name] = inputs['file-' + name].value;
    b.files.directory = dir.value.split(/\r?\n/).filter((l) => l.includes(':'))
      .map((l) => { const k = l.indexOf(':'); return [l.slice(0, k), l.slice(k + 1).replace(/^:+/, '')]; });
    if (!isNew) b.version = u.version;
    return b;
  };
  return { box: el('div', { class: 'settings user' }, ...parts), read };
}

export async function usersPage(panel, message) {
  let users = (await get('/api/users')).users;
  let form = null;
  let selected = null;
  const list = el('select', { id: 'user-list', size: 8 });
  const detail = el('div', { id: 'user-detail' });

  const drawList = () => {
    clear(list);
    for (const u of users) list.append(el('option', { value: u.userId }, u.userId + (u.administrator ? ' (Admin)' : '')));
    if (selected) list.value = selected;
  };
  const edit = async (id) => {
    clear(detail);
    const u = id === null ? { files: {} } : await get('/api/users/' + encodeURIComponent(id));
    selected = id;
    form = userForm(u, id === null);
    form.isNew = id === null;
    detail.append(form.box);
    if (id !== null) {
      detail.append(el('p', {}, el('a', { href: '#queue/' + encodeURIComponent(id), id: 'user-queue' },
        'Browse queue (' + u.waiting + ' waiting)')));
    }
  };
  const reload = async () => { users = (await get('/api/users')).users; drawList(); };
  const save = async () => {
    if (!form) return;
    const b = form.read();
    const u = form.isNew ? await call('POST', '/api/users', b)
      : await call('PUT', '/api/users/' + encodeURIComponent(selected), b);
    message(u.warning || 'Saved ' + u.userId + '.', !!u.warning);
    await reload();
    await edit(u.userId);
  };
  list.addEventListener('change', async () => {
    try { if (form && !form.isNew) await save(); } catch (e) { message(e.message, true); return; }
    edit(list.value);
  });

  const expOpts = [['exp-titles', 'CSV Titles', 'titles'], ['exp-verbose', 'Verbose Export', 'verbose'],
    ['exp-passwords', 'Export Passwords', 'passwords']].map(([id, label, q]) => {
    const b = el('input', { type: 'checkbox', id });
    b.checked = true;
    return { b, q, row: el('label', { class: 'flag' }, b, label) };
  });
  const exportLink = el('a', { id: 'export-link', download: 'users.csv', href: '#' }, 'Export...');
  const setExport = () => {
    exportLink.href = '/api/users/export.csv?' + expOpts.map((o) => o.q + '=' + (o.b.checked ? 1 : 0)).join('&');
  };
  expOpts.forEach((o) => o.b.addEventListener('change', setExport));
  setExport();

  const imp = Object.fromEntries(IMPORT.map(([bit, id, label, on, group]) => {
    const b = el('input', { type: group ? 'radio' : 'checkbox', id, name: group || id });
    b.checked = on;
    return [id, { bit, b, row: el('label', { class: 'flag' }, b, label) }];
  }));
  // Re-import fixes what the exported file holds: details, passwords from
  // the file, scrambled.
  const follow = () => {
    const re = imp['imp-reimport'].b.checked;
    if (re) {
      imp['imp-details'].b.checked = true;
      imp['imp-fromfile'].b.checked = true;
      imp['imp-encrypted'].b.checked = true;
    }
    imp['imp-details'].b.disabled = re;
    for (const id of ['imp-fromfile', 'imp-random', 'imp-username', 'imp-fixed']) imp[id].b.disabled = re;
    imp['imp-encrypted'].b.disabled = re || !imp['imp-fromfile'].b.checked;
    if (!imp['imp-fromfile'].b.checked) imp['imp-encrypted'].b.checked = false;
  };
  Object.values(imp).forEach((o) => o.b.addEventListener('change', follow));
  follow();
  const file = el('input', { type: 'file', id: 'import-file', accept: '.csv,text/csv' });
  const result = el('pre', { id: 'import-result' });
  const doImport = async () => {
    if (!file.files.length) { message('Choose a file to import first.', true); return; }
    let options = 0;
    for (const o of Object.values(imp)) if (o.b.checked) options |= o.bit;
    const res = await fetchImport(file.files[0], options);
    result.textContent = res.reportText + (res.notes.length ? '\n' + res.notes.join('\n') : '');
    message('Imported: ' + res.added + ' added, ' + res.replaced + ' replaced, ' + res.removed + ' removed.', false);
    $('import-report').hidden = false;
    await reload();
  };

  panel.append(
    el('div', { class: 'users' },
      el('div', {}, list, el('div', { class: 'actions' },
        el('button', { type: 'button', id: 'user-new', onclick: () => edit(null) }, 'Add...'),
        el('button', { type: 'button', id: 'user-save', onclick: () => save().catch((e) => message(e.message, true)) }, 'Save user'),
        el('button', { type: 'button', id: 'user-delete', onclick: async () => {
          if (!selected || !confirm('Remove user ' + selected + ' and the mailbox?')) return;
          try {
            await call('DELETE', '/api/users/' + encodeURIComponent(selected));
            form = null; selected = null; clear(detail);
            await reload();
          } catch (e) { message(e.message, true); }
        } }, 'Remove'))),
      detail),
    el('h2', {}, 'Export'), el('div', { class: 'actions' }, ...expOpts.map((o) => o.row), exportLink),
    el('h2', {}, 'Import'), el('div', { class: 'actions' }, file, ...Object.values(imp).map((o) => o.row),
      el('button', { type: 'button', id: 'import-go', onclick: () => doImport().catch((e) => message(e.message, true)) }, 'Import')),
    el('p', { id: 'import-report', hidden: '' }, el('a', { href: '/api/users/import/report', download: 'user.txt', id: 'import-report-link' }, 'user.txt')),
    result);
  drawList();
  return { save: async () => { if (form) await save(); } };
}

async function fetchImport(f, options) {
  const res = await fetch('/api/users/import?options=' + options, {
    method: 'POST', credentials: 'same-origin', body: await f.arrayBuffer(),
    headers: { 'Content-Type': 'text/csv', 'X-CSRF-Token': csrfToken() || '' },
  });
  const j = await res.json();
  if (!res.ok) throw new Error(j.error || res.statusText);
  return j;
}

export async function mappingsPage(panel, message) {
  let data = await get('/api/mappings');
  const body = el('tbody');
  const row = (m) => {
    const a = el('input', { class: 'map-address', maxlength: 128 });
    a.value = m.address;
    const b = el('input', { class: 'map-mailbox', maxlength: 32 });
    b.value = m.mailbox;
    const tr = el('tr', {}, el('td', {}, a), el('td', {}, b), el('td', {},
      el('button', { type: 'button', onclick: () => tr.previousSibling && body.insertBefore(tr, tr.previousSibling) }, 'Up'),
      el('button', { type: 'button', onclick: () => tr.remove() }, 'Remove')));
    body.append(tr);
  };
  const draw = () => { clear(body); data.mappings.forEach(row); };
  draw();
  const save = async () => {
    const mappings = [...body.rows].map((tr) => ({ address: tr.querySelector('.map-address').value.trim(),
      mailbox: tr.querySelector('.map-mailbox').value.trim() })).filter((m) => m.address || m.mailbox);
    data = await call('PUT', '/api/mappings', { version: data.version, mappings });
    draw();
    message('Saved.', false);
  };
  panel.append(el('table', { class: 'list', id: 'mappings' },
    el('thead', {}, el('tr', {}, el('th', {}, 'Address'), el('th', {}, 'Mailbox'), el('th', {}, ''))), body),
  el('div', { class: 'actions' },
    el('button', { type: 'button', id: 'map-add', onclick: () => row({ address: '', mailbox: '' }) }, 'Add'),
    el('button', { type: 'button', id: 'map-save', onclick: () => save().catch((e) => message(e.message, true)) }, 'Save')));
  return { save };
}
