// viewer.js - the message viewer: one page of the message's text at a
// time, put in as text so markup in a message is shown, never run.
import { call, queuePath } from './api.js';
import { $ } from './dom.js';
import { deleteFiles } from './queues.js';

const PAGE = 64 * 1024;
const view = { queue: null, file: null, offset: 0, total: 0, next: 0 };

async function loadPage(offset) {
  $('viewer-error').textContent = '';
  try {
    const res = await call('GET', queuePath(view.queue, view.file) + `?offset=${offset}&limit=${PAGE}`);
    view.offset = Number(res.headers.get('X-Message-Offset'));
    view.total = Number(res.headers.get('X-Message-Total'));
    view.next = Number(res.headers.get('X-Next-Offset'));
    $('viewer-text').textContent = await res.text();
    $('viewer-range').textContent = view.total > PAGE
      ? `bytes ${view.offset + 1}-${view.next} of ${view.total}` : `${view.total} bytes`;
    $('viewer-prev').disabled = view.offset === 0;
    $('viewer-next').disabled = view.next >= view.total;
  } catch (e) {
    $('viewer-text').textContent = '';
    $('viewer-error').textContent = e.message;
  }
}

export async function showViewer(queue, file) {
  view.queue = queue;
  view.file = file;
  $('viewer-back').href = '#queue/' + encodeURIComponent(queue);
  await loadPage(0);
}

$('viewer-prev').addEventListener('click', () => loadPage(Math.max(0, view.offset - PAGE)));
$('viewer-next').addEventListener('click', () => loadPage(view.next));
$('viewer-delete').addEventListener('click', async () => {
  try {
    if (await deleteFiles(view.queue, [view.file])) location.hash = '#queue/' + encodeURIComponent(view.queue);
  } catch (e) {
    $('viewer-error').textContent = e.message;
  }
});
