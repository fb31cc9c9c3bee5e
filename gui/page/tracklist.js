// Track lists as people paste them: one name a line, or rows of a
// spreadsheet as TSV or CSV (RFC 4180 quoting: "a, b" and "say ""hi""").
// The name is the column headed name or title, else the one after a column
// of track numbers, else the first.

// Rows of fields; quotes may hold separators and line breaks.
export function parseDelimited(text, separator) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  let i = 0;
  const endField = () => { row.push(field); field = ''; };
  const endRow = () => { endField(); rows.push(row); row = []; };
  while (i < text.length) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (c === '"') { quoted = false; i += 1; continue; }
      field += c; i += 1; continue;
    }
    if (c === '"' && field === '') { quoted = true; i += 1; continue; }
    if (c === separator) { endField(); i += 1; continue; }
    if (c === '\r' && text[i + 1] === '\n') { endRow(); i += 2; continue; }
    if (c === '\n' || c === '\r') { endRow(); i += 1; continue; }
    field += c; i += 1;
  }
  if (field !== '' || row.length > 0) endRow();
  return rows.filter((r) => r.some((f) => f.trim() !== ''));
}

function looksLikeCsv(text) {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines.length === 0) return false;
  if (lines.some((l) => l.trimStart().startsWith('"'))) return true;
  const counts = parseDelimited(text, ',').map((r) => r.length);
  return counts.length > 1 && counts.every((n) => n === counts[0]) && counts[0] >= 2;
}

const isNumber = (s) => /^\s*\d+\.?\s*$/.test(s);

function nameColumn(rows) {
  const header = rows[0].map((f) => f.trim().toLowerCase());
  const named = header.findIndex((f) => f === 'name' || f === 'title' || f === 'track name' || f === 'song');
  if (named >= 0) return { column: named, skip: 1 };
  const body = rows.slice(header.some((f) => f === '#' || f === 'track' || f === 'no') ? 1 : 0);
  if (rows[0].length > 1 && body.every((r) => isNumber(r[0] ?? ''))) return { column: 1, skip: rows.length - body.length };
  return { column: 0, skip: 0 };
}

// The names in text, in order.
export function parseTrackList(text) {
  let rows;
  if (text.includes('\t')) rows = parseDelimited(text, '\t');
  else if (looksLikeCsv(text)) rows = parseDelimited(text, ',');
  else return text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  if (rows.length === 0) return [];
  const { column, skip } = nameColumn(rows);
  return rows.slice(skip).map((r) => (r[column] ?? '').trim());
}

function csvField(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) || text !== text.trim() ? `"${text.replace(/"/g, '""')}"` : text;
}

// rows: arrays of fields; a header row first.
export function formatCsv(rows) {
  return rows.map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n';
}

// One line for a list that does not fit the chapters; empty when it does.
const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export function lengthWarning(names, chapters) {
  const n = names.length;
  if (n === chapters) return '';
  const head = `The list has ${count(n, 'name', 'names')} for ${count(chapters, 'chapter', 'chapters')}:`;
  if (n > chapters) {
    const extra = n - chapters;
    return `${head} ${extra === 1 ? 'the last name is' : `the last ${extra} names are`} left out.`;
  }
  const kept = n + 1 === chapters ? `chapter ${chapters} keeps its name` : `chapters ${n + 1} to ${chapters} keep their names`;
  return `${head} ${kept}.`;
}
