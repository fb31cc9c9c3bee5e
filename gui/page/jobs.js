// The Queue panel: each job with its bar, "file k of n", speed and time
// left, its buttons, the files it wrote, why it failed, its log lines and
// a Verify of the rip log it wrote. Fed by the server's "job" events; a
// job's whole record (lines, summary, request) is fetched when its state
// changes.
import { api } from './api.js';
import { clock, el } from './format.js';

const ENDED = new Set(['stopped', 'done', 'failed']);
const baseName = (path) => path.split(/[\\/]/).filter(Boolean).pop() || path;

export function paceText(pace) {
  if (!pace) return '';
  const speed = pace.speed >= 10 ? pace.speed.toFixed(0) : pace.speed.toFixed(1);
  return `${speed}× · ${clock(pace.seconds_left * 1000)} left`;
}

export class QueueView {
  constructor({ onError, onEnded }) {
    this.onError = onError;
    // A job ended: the files it wrote are there for the next plan.
    this.onEnded = onEnded || (() => {});
    this.list = document.getElementById('jobs');
    this.jobs = new Map();
  }

  // The jobs as the server's state lists them.
  showJobs(list) {
    for (const brief of list) this.upsert(brief);
    for (const brief of list) this.fetch(brief.id);
    this.placeholder();
  }

  // A job this page just submitted.
  added(answer, request) {
    this.upsert({ id: answer.id, state: answer.state, names: answer.plan.names, files: answer.plan.names.length,
      files_done: 0, fraction: 0, written: [], log: answer.plan.log, disc: request.discs[0], request });
    this.fetch(answer.id);
  }

  onEvent(data) {
    const job = this.jobs.get(data.id);
    if (!job) {
      this.fetch(data.id);
      return;
    }
    if (data.kind === 'state') {
      if (ENDED.has(data.state) && !ENDED.has(job.data.state)) this.onEnded();
      Object.assign(job.data, data);
      this.render(job);
      this.fetch(data.id);
    } else if (data.kind === 'progress') {
      Object.assign(job.data, { fraction: data.fraction, files_done: data.files_done, files: data.files, file: data.file, pace: data.pace });
      this.render(job);
    } else if (data.kind === 'line') {
      job.data.lines = [...(job.data.lines || []), data.line];
      this.render(job);
    } else if (data.kind === 'file') {
      if (!job.data.written.includes(data.file)) job.data.written = [...job.data.written, data.file];
      this.render(job);
    }
  }

  async fetch(id) {
    try {
      const full = await api('GET', `/api/jobs/${encodeURIComponent(id)}`);
      this.upsert(full);
    } catch (error) {
      if (error.status !== 404) this.onError(error.message);
    }
  }

  upsert(data) {
    let job = this.jobs.get(data.id);
    if (!job) {
      job = { data: { written: [], lines: [] }, element: el('li', { class: 'job', dataset: { id: data.id } }), verify: null };
      this.jobs.set(data.id, job);
      this.list.append(job.element);
    }
    // A late answer never takes a job back to an earlier state.
    if (ENDED.has(job.data.state) && !ENDED.has(data.state)) return;
    Object.assign(job.data, data);
    this.render(job);
    this.placeholder();
  }

  placeholder() {
    const empty = this.list.querySelector('li.empty');
    if (this.jobs.size > 0) empty?.remove();
  }

  async control(job, verb) {
    try {
      const brief = await api('POST', `/api/jobs/${encodeURIComponent(job.data.id)}/${verb}`, {});
      this.upsert(brief);
    } catch (error) {
      this.onError(error.message);
    }
  }

  // The same request again, keeping the files it finished.
  async again(job) {
    if (!job.data.request) return;
    try {
      const request = { ...job.data.request, skip_complete: true, run: true };
      const answer = await api('POST', '/api/jobs', request);
      this.added(answer, request);
    } catch (error) {
      this.onError(error.message);
    }
  }

  async verifyLog(job) {
    job.verify = { state: 'checking' };
    this.render(job);
    try {
      job.verify = await api('POST', '/api/verify', { job: job.data.id });
    } catch (error) {
      job.verify = { state: 'refused', error: error.message };
    }
    this.render(job);
  }

  render(job) {
    const d = job.data;
    const state = d.state || 'queued';
    const running = state === 'running' || state === 'paused';
    const title = d.request ? `title ${d.request.title_numbers?.[0] ?? ''}` : '';
    const button = (label, cls, onclick, enabled = true) =>
      el('button', { type: 'button', class: `small ${cls}`, disabled: !enabled, onclick }, label);
    const buttons = [];
    if (state === 'running') buttons.push(button('Pause', 'quiet pause', () => this.control(job, 'pause')));
    if (state === 'paused') buttons.push(button('Resume', 'resume', () => this.control(job, 'resume')));
    if (running || state === 'queued') buttons.push(button('Stop', 'quiet stop', () => this.control(job, 'stop')));
    if (state === 'stopped' || state === 'failed')
      buttons.push(button('Run again, keeping complete files', 'again', () => this.again(job), Boolean(d.request)));
    if (d.log && ENDED.has(state) && state !== 'failed')
      buttons.push(button('Verify', 'quiet verify', () => this.verifyLog(job), job.verify?.state !== 'checking'));
    const files = d.files ?? 0;
    const current = Math.min(files, (d.files_done ?? 0) + (state === 'running' || state === 'paused' ? 1 : 0));
    const count = !files ? ''
      : state === 'done' ? `${files} of ${files} files`
        : ENDED.has(state) ? `${d.files_done ?? 0} of ${files} files`
          : `file ${Math.max(current, 1)} of ${files}`;
    const fraction = state === 'done' ? 1 : d.fraction ?? 0;
    const children = [
      el('div', { class: 'job-head' },
        el('strong', {}, `${baseName(d.disc || '')} ${title}`.trim()),
        el('span', { class: `state ${state}` }, state),
        el('span', { class: 'job-buttons' }, buttons)),
      el('progress', { class: 'job-bar', max: '1', value: String(fraction), 'aria-label': `progress of ${d.id}` }),
      el('div', { class: 'job-facts' },
        el('span', { class: 'count' }, count),
        el('span', { class: 'pace' }, running ? paceText(d.pace) : ''),
        el('span', { class: 'percent' }, `${Math.floor(fraction * 100)}%`),
        running && d.file ? el('span', { class: 'current mono' }, baseName(d.file)) : null),
    ];
    if (d.reason && state !== 'done') children.push(el('p', { class: 'reason' }, d.reason));
    if (d.written?.length)
      children.push(el('div', { class: 'written' }, el('span', { class: 'muted' }, 'Written'),
        el('ul', { class: 'names mono' }, d.written.map((name) => el('li', {}, name)))));
    if (job.verify) children.push(this.verifyBlock(job.verify));
    const lines = d.lines || [];
    if (lines.length) {
      const details = el('details', { class: 'job-log', open: job.logOpen || false,
        ontoggle: (event) => { job.logOpen = event.target.open; } },
      el('summary', {}, `Log (${lines.length} ${lines.length === 1 ? 'line' : 'lines'})`),
      el('ul', { class: 'lines mono' }, lines.map((line) => el('li', { class: line.kind }, line.text))));
      children.push(details);
    }
    job.element.dataset.state = state;
    job.element.replaceChildren(...children);
  }

  verifyBlock(verify) {
    if (verify.state === 'checking') return el('p', { class: 'verify muted' }, 'Checking the files against the log…');
    if (verify.state === 'refused') return el('p', { class: 'verify reason' }, verify.error);
    const head = verify.status === 'match'
      ? `All ${verify.matched} files match the log.`
      : `${verify.differing} of ${verify.files.length} files differ from the log.`;
    return el('div', { class: `verify ${verify.status}` },
      el('p', {}, head),
      el('ul', { class: 'verified mono' }, verify.files.map((f) =>
        el('li', { class: f.status, dataset: { status: f.status } },
          el('span', { class: 'status' }, f.status.replace('_', ' ')), ' ', f.file,
          f.detail ? el('small', {}, ` — ${f.detail}`) : null))));
  }
}
