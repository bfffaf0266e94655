// app.js - the console's start: logon (automatic from this machine when it
// is set up), the views by the address's #fragment, and the status kept
// fresh so the title always carries the tray tip.
import { call, get, setCsrf, whenLoggedOff } from './api.js';
import { $ } from './dom.js';
import { refreshStatus, refreshTraffic, showStatus } from './status.js';
import { showSummary, showBrowser, reloadBrowser } from './queues.js';
import { showViewer } from './viewer.js';
import { showSheet, closeSheet } from './sheet.js';

const STATUS_MS = 500;
const TRAFFIC_MS = 60000;
let loggedOn = false;
let timers = [];

function only(id) {
  for (const v of document.querySelectorAll('.view')) v.hidden = v.id !== id;
}

function showLogon(error) {
  loggedOn = false;
  for (const t of timers) clearInterval(t);
  timers = [];
  setCsrf(null);
  $('bar').hidden = true;
  document.title = 'QELTA Logon';
  $('logon-error').textContent = error || '';
  only('view-logon');
  $('logon-user').focus();
}

let lastTip = null;

// A count changed: the queue summary or the open queue is shown again.
function queuesChanged() {
  if (!$('view-queues').hidden) showSummary().catch(() => {});
  else if (!$('view-browser').hidden) reloadBrowser().catch(() => {});
}

function statusLoop() {
  get('/api/status').then((s) => {
    showStatus(s);
    if (lastTip !== null && s.tip !== lastTip) queuesChanged();
    lastTip = s.tip;
  }).catch(() => {});
}

async function route() {
  if (!loggedOn) return;
  const parts = location.hash.slice(1).split('/').map(decodeURIComponent);
  try {
    // Leaving the sheet saves its page and gives the properties back.
    if (parts[0] !== 'properties') await closeSheet();
    if (parts[0] === 'properties') {
      only('view-properties');
      await showSheet(parts[1]);
    } else if (parts[0] === 'queues') {
      only('view-queues');
      await showSummary();
    } else if (parts[0] === 'queue' && parts.length === 2) {
      only('view-browser');
      await showBrowser(parts[1]);
    } else if (parts[0] === 'view' && parts.length === 3) {
      only('view-viewer');
      await showViewer(parts[1], parts[2]);
    } else {
      only('view-status');
      await refreshStatus();
      await refreshTraffic();
    }
  } catch (e) {
    if (e.status !== 401) console.error(e);
  }
}

function started(session) {
  loggedOn = true;
  setCsrf(session.csrf);
  $('who').textContent = session.user;
  $('bar').hidden = false;
  timers.push(setInterval(statusLoop, STATUS_MS));
  timers.push(setInterval(() => {
    if (!$('view-status').hidden) refreshTraffic().catch(() => {});
  }, TRAFFIC_MS));
  route();
}

$('logon-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  try {
    const s = await call('POST', '/api/logon', { user: $('logon-user').value, password: $('logon-password').value });
    $('logon-password').value = '';
    started(s);
  } catch (err) {
    $('logon-password').value = '';
    showLogon(err.message);
  }
});

$('logoff').addEventListener('click', async () => {
  try { await closeSheet(); } catch (e) { /* logging off gives it up too */ }
  try { await call('POST', '/api/logoff'); } catch (e) { /* the session is gone either way */ }
  showLogon();
});

window.addEventListener('hashchange', route);
whenLoggedOff(() => showLogon());

(async () => {
  try {
    started(await get('/api/session'));
    return;
  } catch (e) { /* not logged on yet */ }
  try {
    started(await call('POST', '/api/logon', { auto: true }));
  } catch (e) {
    showLogon(e.message === 'Invalid Logon' ? '' : e.message);
  }
})();

