// The page: loads the server's state, keeps one event stream open (the
// browser resumes it after a reconnect with Last-Event-ID) and wires the
// shelf to the disc view, the disc view to the Output panel and the jobs'
// events to the queue.
import { api } from './api.js';
import { DiscView } from './disc.js';
import { QueueView } from './jobs.js';
import { OutputView } from './output.js';
import { ShelfView } from './shelf.js';

const message = document.getElementById('message');
const connection = document.getElementById('connection');
let shelfDiscs = [];
let lastEventId = 0;
let ended = false;
let current = null;

function showError(text) {
  message.textContent = text;
  message.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { message.hidden = true; }, 8000);
}

function setConnection(state, text) {
  connection.dataset.state = state;
  connection.textContent = text;
}

const discView = new DiscView({
  onError: showError,
  onRenamed: (disc) => { replaceDisc(disc); },
  onChange: () => output.discChanged(),
});
const shelf = new ShelfView({
  onError: showError,
  onOpened: (disc) => { replaceDisc(disc); choose(disc); },
});
const queue = new QueueView({ onError: showError, onEnded: () => output.changed() });
const output = new OutputView({
  disc: discView, shelf, onError: showError,
  onQueued: (answer, request) => queue.added(answer, request),
});

function replaceDisc(disc) {
  const at = shelfDiscs.findIndex((d) => d.id === disc.id);
  if (at >= 0) shelfDiscs[at] = disc;
  else shelfDiscs.push(disc);
  shelf.showDiscs(shelfDiscs, current?.id, choose);
}

function choose(disc) {
  current = disc;
  shelf.showDiscs(shelfDiscs, disc.id, choose);
  discView.showDisc(disc);
}

async function refresh() {
  const state = await api('GET', '/api/state');
  lastEventId = Math.max(lastEventId, state.event_id);
  shelfDiscs = state.shelf;
  shelf.showDiscs(shelfDiscs, current?.id, choose);
  queue.showJobs(state.jobs.jobs || []);
  if (!current && shelfDiscs.length > 0) choose(shelfDiscs[0]);
  return state;
}

function listen(after) {
  const events = new EventSource(`/api/events?after=${after}`);
  const seen = (event) => { if (event.lastEventId) lastEventId = Number(event.lastEventId); };
  events.addEventListener('open', () => setConnection('open', 'connected'));
  events.addEventListener('error', () => {
    setConnection('lost', 'reconnecting…');
    // The browser retries a dropped stream by itself, but not a refused
    // one (503 while the server still counts a closed page's stream).
    if (events.readyState === EventSource.CLOSED && !ended) setTimeout(() => listen(lastEventId), 3000);
  });
  events.addEventListener('shelf', (event) => { seen(event); refresh().catch((error) => showError(error.message)); });
  events.addEventListener('job', (event) => { seen(event); queue.onEvent(JSON.parse(event.data)); });
  events.addEventListener('reset', () => refresh().catch((error) => showError(error.message)));
  events.addEventListener('quit', () => {
    ended = true;
    events.close();
    setConnection('closed', 'ended');
    document.body.classList.add('ended');
    document.getElementById('quit').disabled = true;
    clearTimeout(showError.timer);
    message.textContent = 'kestrin gui has ended: this tab can be closed.';
    message.classList.add('notice');
    message.hidden = false;
  });
  return events;
}

document.getElementById('quit').addEventListener('click', async () => {
  try {
    await api('POST', '/api/quit', {});
  } catch (error) {
    showError(error.message);
  }
});

try {
  await output.loadFormats();
  const state = await refresh();
  shelf.showListing(state.roots);
  listen(state.event_id);
} catch (error) {
  setConnection('lost', 'no server');
  showError(error.message);
}
