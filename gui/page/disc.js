// One disc: its titles, the chosen title's streams and chapters, the
// chapter names and the track list that fills them.
import { api } from './api.js';
import { channels, clock, el, preciseClock, rate } from './format.js';
import { favouriteStreams, loadFavourites, loadNames, saveFavourites, saveNames, languageCodes } from './prefs.js';
import { formatCsv, lengthWarning, parseTrackList } from './tracklist.js';

const show = (id, visible) => { document.getElementById(id).hidden = !visible; };

export class DiscView {
  constructor({ onError, onRenamed, onChange }) {
    this.onError = onError;
    this.onRenamed = onRenamed;
    // The title, its ticked streams or its chapter names changed.
    this.onChange = onChange || (() => {});
    this.disc = null;
    this.title = null;
    this.names = [];
    this.expanded = new Map();
    const favourites = document.getElementById('favourites');
    favourites.value = loadFavourites();
    document.getElementById('languages').addEventListener('submit', async (event) => {
      event.preventDefault();
      saveFavourites(favourites.value);
      await this.applyFavourites();
    });
    document.getElementById('apply-list').addEventListener('click', () => this.applyList());
    document.getElementById('export-csv').addEventListener('click', () => this.exportList('csv'));
    document.getElementById('export-text').addEventListener('click', () => this.exportList('text'));
    document.getElementById('rename').addEventListener('click', () => this.rename());
  }

  showDisc(disc) {
    this.disc = disc;
    document.getElementById('disc-name').value = disc.name || '';
    document.getElementById('disc-kind').textContent = disc.kind;
    document.getElementById('disc-label').textContent = disc.label || '(none)';
    document.getElementById('disc-fingerprint').textContent = disc.fingerprint ? disc.fingerprint.slice(0, 16) : '—';
    document.getElementById('disc-fingerprint').title = disc.fingerprint || '';
    document.getElementById('disc-path').textContent = disc.path;
    show('welcome', false);
    show('disc', true);
    show('titles-card', true);
    show('output-card', true);
    const rows = disc.titles.map((title) => {
      if (!title.usable) {
        return el('tr', { class: 'discarded', dataset: { title: title.number } },
          el('td', {}, String(title.number)),
          el('td', {}, title.discarded.duration_ms != null ? clock(title.discarded.duration_ms) : '—'),
          el('td', {}, '—'), el('td', {}, '—'),
          el('td', { class: 'reason' }, `discarded: ${title.discarded.reason}`));
      }
      return el('tr', { class: 'usable', tabindex: '0', dataset: { title: title.number },
        onclick: () => this.chooseTitle(title.number),
        onkeydown: (event) => { if (event.key === 'Enter' || event.key === ' ') this.chooseTitle(title.number); } },
      el('td', {}, String(title.number)),
      el('td', {}, clock(title.length_ms)),
      el('td', {}, String(title.chapters.length)),
      el('td', {}, String(title.streams.length)),
      el('td', {}, title.number === this.longest(disc) ? el('span', { class: 'badge' }, 'longest') : ''));
    });
    document.querySelector('#titles tbody').replaceChildren(...rows);
    const first = disc.titles.find((t) => t.number === this.longest(disc));
    if (first) this.chooseTitle(first.number);
    else { show('streams-card', false); show('chapters-card', false); }
  }

  longest(disc) {
    let best = null;
    for (const title of disc.titles) if (title.usable && (!best || title.length_ms > best.length_ms)) best = title;
    return best ? best.number : 0;
  }

  chooseTitle(number) {
    this.title = this.disc.titles.find((t) => t.number === number);
    for (const row of document.querySelectorAll('#titles tbody tr'))
      row.classList.toggle('chosen', Number(row.dataset.title) === number);
    this.renderStreams();
    this.names = loadNames(this.disc.fingerprint, number);
    this.renderChapters();
    document.getElementById('list-warning').hidden = true;
    show('streams-card', true);
    show('chapters-card', true);
    this.applyFavourites();
    this.onChange();
  }

  renderStreams() {
    const rows = this.title.streams.map((s) => el('tr', { dataset: { stream: s.number } },
      el('td', {}, el('input', { type: 'checkbox', 'aria-label': `stream ${s.number}`, dataset: { stream: s.number },
        onchange: () => this.onChange() })),
      el('td', {}, String(s.number)),
      el('td', {}, s.bits_per_sample ? `${s.codec} ${s.bits_per_sample} bit` : s.codec),
      el('td', {}, channels(s.channels)),
      el('td', {}, rate(s.sample_rate)),
      el('td', {}, s.bitrate_kbps ? `${s.bitrate_kbps} kbit/s` : '—'),
      el('td', {}, s.language ? `${s.language} (${s.iso639_2})` : s.iso639_2 || '—')));
    document.querySelector('#streams tbody').replaceChildren(...rows);
  }

  async expand(codes) {
    const missing = codes.filter((c) => !this.expanded.has(c));
    if (missing.length > 0) {
      try {
        const answer = await api('GET', `/api/languages?codes=${encodeURIComponent(missing.join(','))}`);
        for (const [code, list] of Object.entries(answer.codes)) this.expanded.set(code, list);
      } catch (error) {
        this.onError(error.message);
      }
    }
    return (code) => this.expanded.get(code) || [code];
  }

  async applyFavourites() {
    if (!this.title) return;
    const text = document.getElementById('favourites').value;
    const expand = await this.expand(languageCodes(text));
    const ticked = favouriteStreams(this.title.streams, text, expand);
    for (const box of document.querySelectorAll('#streams input[type=checkbox]'))
      box.checked = ticked.includes(Number(box.dataset.stream));
    this.onChange();
  }

  renderChapters() {
    const rows = this.title.chapters.map((c, i) => el('tr', {},
      el('td', {}, String(c.number)),
      el('td', { class: 'mono' }, preciseClock(c.start_ms)),
      el('td', { class: 'mono' }, preciseClock(c.length_ms)),
      el('td', {}, el('input', {
        type: 'text', class: 'chapter-name', value: this.names[i] ?? '', placeholder: `Chapter ${c.number}`,
        'aria-label': `name of chapter ${c.number}`, spellcheck: 'false',
        oninput: (event) => { this.names[i] = event.target.value; this.keepNames(); },
      }))));
    document.querySelector('#chapters tbody').replaceChildren(...rows);
  }

  keepNames() {
    saveNames(this.disc.fingerprint, this.title.number, this.names);
    this.onChange();
  }

  applyList() {
    const names = parseTrackList(document.getElementById('track-list').value);
    const count = this.title.chapters.length;
    for (let i = 0; i < Math.min(names.length, count); ++i) this.names[i] = names[i];
    this.keepNames();
    this.renderChapters();
    const warning = lengthWarning(names, count);
    const box = document.getElementById('list-warning');
    box.textContent = warning;
    box.hidden = warning === '';
  }

  exportList(kind) {
    const chapters = this.title.chapters;
    const name = (i) => this.names[i] || '';
    const text = kind === 'csv'
      ? formatCsv([['track', 'start', 'length', 'name'],
        ...chapters.map((c, i) => [c.number, preciseClock(c.start_ms), preciseClock(c.length_ms), name(i)])])
      : chapters.map((c, i) => name(i)).join('\n') + '\n';
    const blob = new Blob([text], { type: kind === 'csv' ? 'text/csv' : 'text/plain' });
    const link = el('a', { href: URL.createObjectURL(blob), download: `${this.disc.name || 'disc'}-title${this.title.number}.${kind === 'csv' ? 'csv' : 'txt'}` });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  async rename() {
    const label = document.getElementById('disc-name').value.trim();
    if (!label) return this.onError('A label cannot be empty.');
    try {
      this.disc = await api('POST', `/api/discs/${this.disc.id}/label`, { label });
      this.onRenamed(this.disc);
    } catch (error) {
      this.onError(error.message);
    }
  }
}
