// The favourite-language rule, kept in the browser: a list of ISO 639
// codes; the streams in the first of them that the title has are ticked,
// else the first stream.
const KEY = 'kestrin.favouriteLanguages';

export function loadFavourites() {
  try {
    return localStorage.getItem(KEY) || '';
  } catch {
    return '';
  }
}

export function saveFavourites(text) {
  try {
    localStorage.setItem(KEY, text);
  } catch {
    /* private windows may refuse */
  }
}

export function languageCodes(text) {
  return text.split(/[\s,;]+/).map((c) => c.trim().toLowerCase()).filter((c) => c !== '');
}

// The stream numbers the rule ticks for streams; expand gives the ISO
// 639-2 codes a typed code stands for (the engine's table, from the server).
export function favouriteStreams(streams, text, expand) {
  for (const code of languageCodes(text)) {
    const wanted = expand(code);
    const hits = streams.filter((s) => wanted.includes((s.iso639_2 || '').toLowerCase()));
    if (hits.length > 0) return hits.map((s) => s.number);
  }
  return streams.length > 0 ? [streams[0].number] : [];
}

// Chapter names per disc and title, so that a reload keeps them.
export function loadNames(fingerprint, title) {
  try {
    return JSON.parse(localStorage.getItem(`kestrin.names.${fingerprint}.${title}`) || '[]');
  } catch {
    return [];
  }
}

export function saveNames(fingerprint, title, names) {
  try {
    localStorage.setItem(`kestrin.names.${fingerprint}.${title}`, JSON.stringify(names));
  } catch {
    /* as above */
  }
}
