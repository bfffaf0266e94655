// lists.js - the Lists page: each list's type, members (one a line, a
// trailing " (suspended)" marks a suspended one), switches, moderator,
// password, digest days, comment, header modifications, signature and
// welcome message.
import { call, get } from './api.js';
import { el, clear } from './dom.js';

const SUSPENDED = ' (suspended)';

function labelled(id, label, input) { return el('label', { for: id }, label, input); }

function listForm(l) {
  const i = {};
  const parts = [];
  i.type = el('select', { id: 'list-type' }, el('option', { value: 'mailing' }, 'Mailing list'),
    el('option', { value: 'distribution' }, 'Distribution list'));
  i.type.value = l.type;
  parts.push(labelled('list-type', 'Type', i.type));
  for (const [name, label] of [['comment', 'Comment'], ['moderator', 'Moderator'], ['password', 'Password']]) {
    i[name] = el('input', { id: 'list-' + name, type: name === 'password' ? 'password' : 'text', autocomplete: 'off' });
    if (name === 'password') i[name].placeholder = l.passwordSet ? 'unchanged' : '';
    else i[name].value = l[name];
    parts.push(labelled(i[name].id, label, i[name]));
  }
  i.internet = el('input', { type: 'checkbox', id: 'list-internet' });
  i.internet.checked = l.internetAccess;
  parts.push(el('label', { class: 'flag' }, i.internet, 'Mail from the Internet may reach it'));
  i.flags = {};
  for (const f of l.flagLabels) {
    const b = el('input', { type: 'checkbox', id: 'list-flag-' + f.name });
    b.checked = l.flags[f.name];
    i.flags[f.name] = b;
    parts.push(el('label', { class: 'flag' }, b, f.label));
  }
  for (const [name, label] of [['digestFrequency', 'Digest every (days)'], ['digestKeepLength', 'Digest kept (days)']]) {
    i[name] = el('input', { id: 'list-' + name, type: 'number', min: 1, max: 365 });
    i[name].value = l[name];
    parts.push(labelled(i[name].id, label, i[name]));
  }
  i.members = el('textarea', { id: 'list-members', rows: 6 });
  i.members.value = l.memberList.map((m) => m.name + (m.suspended ? SUSPENDED : '')).join('\n');
  parts.push(labelled('list-members', 'Members (one a line)', i.members));
  i.headers = el('textarea', { id: 'list-headers', rows: 3 });
  i.headers.value = l.headers.map(([f, v]) => f + ': ' + v).join('\n');
  parts.push(labelled('list-headers', 'Header modifications (Field: value)', i.headers));
  i.signature = el('textarea', { id: 'list-signature', rows: 3 });
  i.signature.value = l.signature.replace(/\r\n$/, '').replace(/\r\n/g, '\n');
  parts.push(labelled('list-signature', 'Signature', i.signature));
  i.welcome = el('input', { type: 'checkbox', id: 'list-welcome' });
  i.welcome.checked = l.welcome;
  parts.push(el('label', { class: 'flag' }, i.welcome, 'Custom welcome message'));
  const read = () => {
    const b = { type: i.type.value, comment: i.comment.value, moderator: i.moderator.value,
      internetAccess: i.internet.checked, digestFrequency: Number(i.digestFrequency.value),
      digestKeepLength: Number(i.digestKeepLength.value), welcome: i.welcome.checked };
    if (i.password.value) b.password = i.password.value;
    b.flags = Object.fromEntries(Object.entries(i.flags).map(([k, v]) => [k, v.checked]));
    b.memberList = i.members.value.split(/\r?\n/).map((s) => s.trim()).filter((s) => s).map((s) =>
      (s.endsWith(SUSPENDED) ? { name: s.slice(0, -SUSPENDED.length).trim(), suspended: true } : { name: s, suspended: false }));
    b.headers = i.headers.value.split(/\r?\n/).filter((s) => s.includes(':'))
      .map((s) => { const k = s.indexOf(':'); return [s.slice(0, k).trim(), s.slice(k + 1).trim()]; });
    const sig = i.signature.value.replace(/\s+$/, '');
    if (sig !== l.signature.replace(/\s+$/, '').replace(/\r\n/g, '\n')) b.signature = sig;
    // A distribution list has no mailing-list settings to send.
    if (l.type === 'distribution' && b.type === 'distribution') {
      for (const k of ['flags', 'digestFrequency', 'digestKeepLength', 'welcome', 'password', 'signature']) delete b[k];
    }
    return b;
  };
  return { box: el('div', { class: 'settings user' }, ...parts), read };
}

export async function listsPage(panel, message) {
  let lists = (await get('/api/lists')).lists;
  let form = null;
  let selected = null;
  const pick = el('select', { id: 'list-list', size: 8 });
  const detail = el('div', { id: 'list-detail' });
  const drawPick = () => {
    clear(pick);
    for (const l of lists) pick.append(el('option', { value: l.name }, l.name + (l.builtIn ? ' (built-in)' : '')));
    if (selected) pick.value = selected;
  };
  const edit = async (name) => {
    clear(detail);
    form = null;
    selected = name;
    const l = await get('/api/lists/' + encodeURIComponent(name));
    if (l.builtIn) { detail.append(el('p', {}, 'A built-in list: its members are worked out from the users.')); return; }
    form = listForm(l);
    detail.append(form.box);
  };
  const save = async () => {
    if (!form) return;
    const l = await call('PUT', '/api/lists/' + encodeURIComponent(selected), form.read());
    message('Saved ' + l.name + '.', false);
    await edit(l.name);
  };
  pick.addEventListener('change', async () => {
    try { await save(); } catch (e) { message(e.message, true); return; }
    edit(pick.value);
  });
  const newName = el('input', { id: 'list-new-name', placeholder: 'new list name' });
  const newType = el('select', { id: 'list-new-type' }, el('option', { value: 'mailing' }, 'Mailing'),
    el('option', { value: 'distribution' }, 'Distribution'));
  const add = async () => {
    await save();
    const l = await call('POST', '/api/lists', { name: newName.value.trim(), type: newType.value });
    lists = (await get('/api/lists')).lists;
    selected = l.name;
    drawPick();
    await edit(l.name);
  };
  const remove = async () => {
    if (!selected || !confirm('Remove list ' + selected + '?')) return;
    await call('DELETE', '/api/lists/' + encodeURIComponent(selected));
    form = null; selected = null; clear(detail);
    lists = (await get('/api/lists')).lists;
    drawPick();
  };
  panel.append(el('div', { class: 'users' },
    el('div', {}, pick, el('div', { class: 'actions' }, newName, newType,
      el('button', { type: 'button', id: 'list-add', onclick: () => add().catch((e) => message(e.message, true)) }, 'Add'),
      el('button', { type: 'button', id: 'list-save', onclick: () => save().catch((e) => message(e.message, true)) }, 'Save list'),
      el('button', { type: 'button', id: 'list-remove', onclick: () => remove().catch((e) => message(e.message, true)) }, 'Remove'))),
    detail));
  drawPick();
  return { save };
}
