// The page's track-list rules on their own: what a pasted list gives and
// what an export writes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

// The page's module as the browser gets it (it lies outside this package).
const source = await readFile(new URL('../../../gui/page/tracklist.js', import.meta.url), 'utf8');
const { parseTrackList, parseDelimited, formatCsv, lengthWarning } =
  await import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);

test('pasted lists give their names in order', () => {
  const cases = [
    ['one a line, blank lines and spaces dropped', 'Intro\n\n  Hello, Goodbye  \r\nFinale\n', ['Intro', 'Hello, Goodbye', 'Finale']],
    ['TSV with track numbers', '1\tIntro\t3:20\n2\tSay "Yes"\t4:00\n', ['Intro', 'Say "Yes"']],
    ['CSV, quoted commas, quotes and a line break', '1,"Hello, Goodbye"\n2,"Say ""Yes"""\n3,"Two\nLines"\n', ['Hello, Goodbye', 'Say "Yes"', 'Two\nLines']],
    ['CSV with a header naming the column', 'Artist,Title\r\nA,"First, of all"\r\nB,Second\r\n', ['First, of all', 'Second']],
    ['a single line with a comma stays a name', 'Hello, Goodbye', ['Hello, Goodbye']],
    ['nothing', '  \n', []],
  ];
  for (const [what, text, names] of cases) assert.deepEqual(parseTrackList(text), names, what);
});

test('an export reads back as it was', () => {
  const rows = [['track', 'name'], [1, 'Hello, Goodbye'], [2, 'Say "Yes"'], [3, ' padded '], [4, 'plain']];
  const text = formatCsv(rows);
  assert.equal(text, 'track,name\r\n1,"Hello, Goodbye"\r\n2,"Say ""Yes"""\r\n3," padded "\r\n4,plain\r\n');
  assert.deepEqual(parseDelimited(text, ','), rows.map((r) => r.map(String)));
});

test('the length warning says what happens to the rest', () => {
  assert.equal(lengthWarning(['a', 'b'], 2), '');
  assert.equal(lengthWarning(['a', 'b', 'c'], 2), 'The list has 3 names for 2 chapters: the last name is left out.');
  assert.equal(lengthWarning(['a'], 2), 'The list has 1 name for 2 chapters: chapter 2 keeps its name.');
  assert.equal(lengthWarning([], 1), 'The list has 0 names for 1 chapter: chapter 1 keeps its name.');
});
