// The Output panel: where the files go, their format, shape, names and
// tags, made into a rip request (docs/json.md, "The rip request") from the
// disc view's title, streams and chapter names. Every change asks the
// server for the plan again (a request with run false, which writes
// nothing) and shows each file's final name; Rip submits it to run.
import { api } from './api.js';
import { el } from './format.js';

const PREVIEW_DELAY_MS = 300;
const FOLDER_KEY = 'kestrin.outputFolder';
const $ = (id) => document.getElementById(id);

function remembered(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* private windows may refuse */
  }
}

// A folder as a pattern that ends in its separator: the server's own
// (a Windows server names folders with backslashes).
export function folderPattern(folder) {
  const trimmed = folder.trim();
  if (trimmed === '') return '';
  const separator = trimmed.includes('\\') && !trimmed.includes('/') ? '\\' : '/';
  return /[\\/]$/.test(trimmed) ? trimmed : trimmed + separator;
}

export class OutputView {
  constructor({ disc, shelf, onError, onQueued }) {
    this.disc = disc;
    this.shelf = shelf;
    this.onError = onError;
    this.onQueued = onQueued;
    this.formats = [];
    this.sequence = 0;
    this.timer = null;
    this.plan = null;
    $('out-folder').value = remembered(FOLDER_KEY);
    $('output').addEventListener('input', () => this.changed());
    $('output').addEventListener('change', () => this.changed());
    $('out-preset').addEventListener('change', () => {
      const preset = $('out-preset').value;
      if (preset !== '') $('out-name').value = preset === 'auto' ? '' : preset;
      this.changed();
    });
    $('out-name').addEventListener('input', () => { $('out-preset').value = ''; });
    $('out-here').addEventListener('click', () => {
      const shown = this.shelf.currentFolder();
      if (!shown) return this.onError('Browse to a folder on the left first.');
      $('out-folder').value = shown;
      this.changed();
    });
    $('output').addEventListener('submit', (event) => {
      event.preventDefault();
      this.rip();
    });
  }

  async loadFormats() {
    try {
      const answer = await api('GET', '/api/formats');
      this.formats = answer.formats;
      $('out-format').replaceChildren(...this.formats.map((f) => el('option', { value: f.extension },
        `${f.name} (.${f.extension})${f.lossless ? ', lossless' : ''}${f.copies ? ', copies its own codec' : ''}`)));
    } catch (error) {
      this.onError(error.message);
    }
    this.fitBitrate();
  }

  // A lossless format takes no bitrate; an encoder says what it takes.
  fitBitrate() {
    const format = this.formats.find((f) => f.extension === $('out-format').value);
    const box = $('out-bitrate');
    box.disabled = !format || format.lossless;
    if (box.disabled) box.value = '';
    if (format && !format.lossless) {
      box.min = format.min_kbps;
      box.max = format.max_kbps;
      box.title = `${format.min_kbps} to ${format.max_kbps} kbit/s`;
    }
  }

  // The disc view changed (disc, title, streams or names).
  discChanged() {
    if (!$('out-folder').value) {
      const shown = this.shelf.currentFolder();
      if (shown) $('out-folder').value = shown;
    }
    if (!$('tag-album').value && this.disc.disc) $('tag-album').placeholder = this.disc.disc.name || '';
    this.changed();
  }

  changed() {
    this.fitBitrate();
    clearTimeout(this.timer);
    $('preview-state').textContent = 'updating…';
    $('rip').disabled = true;
    this.timer = setTimeout(() => this.preview(), PREVIEW_DELAY_MS);
  }

  request() {
    const view = this.disc;
    if (!view.disc || !view.title) return null;
    const title = view.title;
    const streams = [...document.querySelectorAll('#streams input[type=checkbox]:checked')].map((b) => Number(b.dataset.stream));
    const count = title.chapters.length;
    const names = view.names.slice(0, count);
    const named = names.some((n) => n && n.trim() !== '');
    const tags = [];
    for (const key of ['artist', 'album', 'date', 'genre']) {
      const value = $(`tag-${key}`).value.trim();
      if (value) tags.push([key, value]);
    }
    const bitrate = Number($('out-bitrate').value || 0);
    return {
      discs: [view.disc.path],
      // The name the disc was given on the page, for {disc} and the album.
      disc_name: view.disc.name && view.disc.name !== view.disc.readable_label ? view.disc.name : '',
      titles: 'list',
      title_numbers: [title.number],
      streams: streams.length > 0 ? 'numbers' : 'first',
      stream_numbers: streams,
      shape: $('out-shape').value,
      format: $('out-format').value || 'flac',
      bitrate_kbps: Number.isFinite(bitrate) && bitrate > 0 ? Math.floor(bitrate) : 0,
      output: folderPattern($('out-folder').value),
      name_template: $('out-name').value.trim(),
      tags,
      chapter_names: named ? title.chapters.map((c, i) => (names[i] && names[i].trim()) || `Chapter ${c.number}`) : [],
      log: $('out-log').checked ? '@' : '',
      skip_complete: $('out-skip').checked,
    };
  }

  async preview() {
    const request = this.request();
    if (!request) return;
    const sequence = ++this.sequence;
    if (request.output === '') return this.showRefusal(sequence, 'Choose the folder the files go in.');
    try {
      const answer = await api('POST', '/api/jobs', { ...request, run: false });
      if (sequence !== this.sequence) return;
      this.plan = answer.plan;
      this.showPlan(answer.plan);
      // Nothing to write (every file kept as complete): nothing to rip.
      $('rip').disabled = answer.plan.names.length === 0;
      remember(FOLDER_KEY, $('out-folder').value.trim());
    } catch (error) {
      this.showRefusal(sequence, error.message);
    }
  }

  showRefusal(sequence, text) {
    if (sequence !== this.sequence) return;
    this.plan = null;
    $('preview').replaceChildren();
    $('preview-warnings').replaceChildren();
    $('preview-error').textContent = text;
    $('preview-error').hidden = false;
    $('preview-state').textContent = '';
    $('rip').disabled = true;
  }

  showPlan(plan) {
    $('preview-error').hidden = true;
    const kept = plan.complete.map((line) => el('li', { class: 'kept' }, line));
    $('preview').replaceChildren(...plan.names.map((name) => el('li', { class: 'name' }, name)), ...kept);
    const extra = plan.log ? [el('li', { class: 'log' }, `log: ${plan.log}`)] : [];
    $('preview').append(...extra);
    $('preview-warnings').replaceChildren(...plan.warnings.map((w) => el('li', { class: 'warning' }, w)));
    const count = plan.names.length;
    $('preview-state').textContent = `${count} ${count === 1 ? 'file' : 'files'}`;
  }

  async rip() {
    clearTimeout(this.timer);
    const request = this.request();
    if (!request) return;
    $('rip').disabled = true;
    try {
      const answer = await api('POST', '/api/jobs', { ...request, run: true });
      this.onQueued(answer, request);
    } catch (error) {
      this.onError(error.message);
    }
    // The files are on their way: the preview says what another rip would do.
    this.changed();
  }
}
