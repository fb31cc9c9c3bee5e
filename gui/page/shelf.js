// The shelf: open by typed path, the server's folder browser (folders,
// disc folders, images and drives; nothing else is listed) and the discs
// opened so far.
import { api } from './api.js';
import { el } from './format.js';

export class ShelfView {
  constructor({ onOpened, onError }) {
    this.onOpened = onOpened;
    this.onError = onError;
    this.trail = [];
    this.crumbs = document.getElementById('crumbs');
    this.entries = document.getElementById('entries');
    this.discs = document.getElementById('discs');
    document.getElementById('open-path').addEventListener('submit', (event) => {
      event.preventDefault();
      const path = document.getElementById('path').value.trim();
      if (path) this.open(path);
    });
  }

  async browse(path, name) {
    try {
      const listing = await api('POST', '/api/browse', path ? { path } : {});
      if (!path) this.trail = [];
      else {
        const at = this.trail.findIndex((t) => t.path === path);
        if (at >= 0) this.trail = this.trail.slice(0, at + 1);
        else this.trail.push({ path, name });
      }
      this.showListing(listing.entries);
    } catch (error) {
      this.onError(error.message);
    }
  }

  // The folder the browser shows, if it shows one (not the places).
  currentFolder() {
    return this.trail.length > 0 ? this.trail[this.trail.length - 1].path : '';
  }

  showListing(entries) {
    this.crumbs.replaceChildren(
      el('button', { type: 'button', class: 'crumb', onclick: () => this.browse(null) }, 'Places'),
      ...this.trail.map((t) => el('button', { type: 'button', class: 'crumb', onclick: () => this.browse(t.path, t.name) }, t.name)),
    );
    if (entries.length === 0) {
      this.entries.replaceChildren(el('li', { class: 'empty' }, 'No folders or disc images here.'));
      return;
    }
    this.entries.replaceChildren(...entries.map((entry) => {
      const opens = entry.kind !== 'folder';
      const item = el('li', { class: `entry ${entry.kind}`, dataset: { kind: entry.kind } },
        el('button', {
          type: 'button', class: 'entry-name', title: entry.path,
          onclick: () => (entry.kind === 'folder' ? this.browse(entry.path, entry.name) : this.open(entry.path)),
        }, el('span', { class: `mark ${entry.kind}`, 'aria-hidden': 'true' }), entry.name),
        entry.kind === 'disc' ? el('button', { type: 'button', class: 'quiet small', title: 'Look inside',
          onclick: () => this.browse(entry.path, entry.name) }, '›') : null);
      if (opens) item.classList.add('opens');
      return item;
    }));
  }

  async open(path) {
    try {
      const disc = await api('POST', '/api/discs', { path });
      this.onOpened(disc);
    } catch (error) {
      this.onError(error.message);
    }
  }

  showDiscs(discs, currentId, choose) {
    if (discs.length === 0) {
      this.discs.replaceChildren(el('li', { class: 'empty' }, 'No disc opened yet.'));
      return;
    }
    this.discs.replaceChildren(...discs.map((disc) => el('li', {},
      el('button', { type: 'button', class: `disc-item${disc.id === currentId ? ' current' : ''}`, onclick: () => choose(disc) },
        el('strong', {}, disc.name || disc.label || '(no label)'),
        el('small', {}, `${disc.kind} · ${disc.titles.filter((t) => t.usable).length} titles`)))));
  }
}
