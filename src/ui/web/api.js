// api.js - calls to the console's JSON API. Changing requests carry the
// session's CSRF token; a 401 sends the page back to the logon.
let csrf = null;
let onLoggedOff = () => {};

export function setCsrf(token) { csrf = token; }
export function csrfToken() { return csrf; }
export function whenLoggedOff(f) { onLoggedOff = f; }

export class ApiError extends Error {
  constructor(status, text) { super(text); this.status = status; }
}

export async function call(method, path, body) {
  const headers = {};
  if (method !== 'GET' && csrf) headers['X-CSRF-Token'] = csrf;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const type = res.headers.get('Content-Type') || '';
  if (!res.ok) {
    let text = res.statusText;
    if (type.startsWith('application/json')) text = (await res.json()).error || text;
    if (res.status === 401 && path !== '/api/logon') onLoggedOff();
    throw new ApiError(res.status, text);
  }
  if (type.startsWith('application/json')) return res.json();
  return res;
}

export const get = (path) => call('GET', path);

export function queuePath(name, file) {
  let p = '/api/queues/' + encodeURIComponent(name);
  if (file !== undefined) p += '/' + encodeURIComponent(file);
  return p;
}
