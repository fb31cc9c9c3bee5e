// The page of kestrin gui in a real browser: open it with its token, open
// a sample disc through the folder browser, look at its titles, streams and
// chapters, paste a track list, rip two streams a file per chapter with the
// live preview of their names, pause, stop and run again, read the job's
// log and verify it, a few of the server's refusals, and quit; a
// screenshot of each screen. The server is whatever command KESTRIN_COMMAND
// (a JSON array) names, so that the Windows build under Wine is driven by
// the same scenario; with KESTRIN_WINDOWS_DRIVE (Z under Wine) that server
// names this machine's paths as that drive's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const command = JSON.parse(process.env.KESTRIN_COMMAND);
const discRoot = process.env.KESTRIN_DISC_ROOT;
const windowsDrive = process.env.KESTRIN_WINDOWS_DRIVE;
const shots = process.env.SCREENSHOT_DIR;
const serverPath = (local) => (windowsDrive ? `${windowsDrive}:${local.replaceAll('/', '\\')}` : local);

// The server's working folder, where its folder browser starts: pal169,
// and ntsc43 under a name outside ASCII.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-gui-'));
fs.symlinkSync(path.join(discRoot, 'pal169'), path.join(work, 'pal169'));
fs.symlinkSync(path.join(discRoot, 'ntsc43'), path.join(work, 'M\u00fcsik'));

let server;
let url;
let browser;
let context;
let page;

async function startServer() {
  // Rips held up at each new percent, so that a pause and a stop meet them under way.
  server = spawn(command[0], [...command.slice(1), 'gui', '--no-browser', '--idle-exit', '120'],
    { cwd: work, stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, KESTRIN_GUI_PROGRESS_DELAY_MS: '40' } });
  let output = '';
  server.stdout.setEncoding('utf8');
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed: ${output}`)), 10000);
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/kestrin gui: (http:\/\/\S+)/);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    server.on('exit', (code) => reject(new Error(`kestrin gui ended with ${code}: ${output}`)));
  });
}

const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

before(async () => {
  url = await startServer();
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM, headless: true });
  context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true });
  page = await context.newPage();
  page.on('pageerror', (error) => { throw error; });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) server.kill('SIGINT');
  fs.rmSync(work, { recursive: true, force: true });
});

test('without the token the page stays shut', async () => {
  const origin = new URL(url).origin;
  const response = await page.goto(`${origin}/`);
  assert.equal(response.status(), 403);
  assert.match(await page.textContent('body'), /no session/);
  await shot('01-no-token');
});

test('the token opens the page and the folder browser shows the sample discs', async () => {
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
  await page.waitForSelector('#connection[data-state="open"]');
  // The first place is the working folder.
  await page.click('#entries li:first-child .entry-name');
  // The places list drives with a disc as discs too: wait for the folder.
  await page.waitForSelector('#crumbs .crumb:nth-child(2)');
  await page.waitForSelector('#entries li[data-kind="disc"]');
  const names = await page.$$eval('#entries li[data-kind="disc"] .entry-name', (items) => items.map((i) => i.textContent));
  assert.ok(names.some((n) => n.endsWith('pal169')), names.join(', '));
  await shot('02-browser');
});

test('a disc shows its titles, streams and chapters', async () => {
  await page.click('#entries li[data-kind="disc"] .entry-name:text-matches("pal169$")');
  await page.waitForSelector('#disc:not([hidden])');
  assert.equal(await page.inputValue('#disc-name'), 'pal169');
  assert.equal(await page.textContent('#disc-path'), serverPath(path.join(work, 'pal169')));
  assert.match(await page.textContent('#disc-fingerprint'), /^[0-9a-f]{16}$/);
  assert.equal(await page.locator('#titles tbody tr.usable').count(), 2);
  assert.equal(await page.locator('#titles tbody tr.chosen').getAttribute('data-title'), '1');
  const streams = await page.$$eval('#streams tbody tr', (rows) => rows.map((r) => [...r.cells].slice(1).map((c) => c.textContent)));
  assert.deepEqual(streams.map((s) => s[1]), ['AC-3', 'MPEG audio', 'LPCM 16 bit', 'DTS']);
  assert.deepEqual(streams.map((s) => s[2]), ['5.1', 'stereo', 'stereo', '5.1']);
  assert.deepEqual(streams.map((s) => s[3]), ['48 kHz', '48 kHz', '48 kHz', '48 kHz']);
  assert.deepEqual(streams.map((s) => s[4]), ['448 kbit/s', '224 kbit/s', '1536 kbit/s', '768 kbit/s']);
  assert.deepEqual(streams.map((s) => s[5]), ['English (eng)', 'Deutsch (ger)', 'Francais (fre)', 'Japanese (jpn)']);
  const chapters = await page.$$eval('#chapters tbody tr', (rows) => rows.map((r) => [r.cells[1].textContent, r.cells[2].textContent]));
  assert.deepEqual(chapters, [['0:00.000', '0:07.200'], ['0:07.200', '0:07.200'], ['0:14.400', '0:07.195']]);
  await shot('03-disc');
});

test('the favourite languages tick streams and are remembered', async () => {
  await page.fill('#favourites', 'de, en');
  await page.click('#languages button');
  await page.waitForFunction(() => document.querySelector('#streams input[data-stream="2"]').checked);
  const ticked = await page.$$eval('#streams input:checked', (boxes) => boxes.map((b) => b.dataset.stream));
  assert.deepEqual(ticked, ['2']);
  await page.reload();
  await page.waitForSelector('#disc:not([hidden])');
  assert.equal(await page.inputValue('#favourites'), 'de, en');
  await page.waitForFunction(() => document.querySelector('#streams input[data-stream="2"]')?.checked);
  await shot('04-streams');
});

test('a pasted CSV track list names the chapters and warns of its length', async () => {
  await page.fill('#track-list', 'track,name,length\n1,"Hello, Goodbye",0:07\n2,"Say ""Yes""",0:07\n3,Plain Song,0:07\n4,Encore,0:07\n');
  await page.click('#apply-list');
  const names = await page.$$eval('#chapters .chapter-name', (inputs) => inputs.map((i) => i.value));
  assert.deepEqual(names, ['Hello, Goodbye', 'Say "Yes"', 'Plain Song']);
  assert.match(await page.textContent('#list-warning'), /4 names for 3 chapters/);
  assert.equal(await page.isVisible('#list-warning'), true);
  await page.fill('#chapters tbody tr:nth-child(3) .chapter-name', 'Plain Song (live)');
  await shot('05-chapters');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
  const exported = await (await download.createReadStream()).toArray();
  assert.equal(Buffer.concat(exported).toString('utf8'),
    'track,start,length,name\r\n1,0:00.000,0:07.200,"Hello, Goodbye"\r\n2,0:07.200,0:07.200,"Say ""Yes"""\r\n' +
    '3,0:14.400,0:07.195,Plain Song (live)\r\n');
  // A shorter list names the first chapters and says which keep theirs.
  await page.fill('#track-list', 'Only One');
  await page.click('#apply-list');
  assert.match(await page.textContent('#list-warning'), /1 name for 3 chapters: chapters 2 to 3 keep their names/);
});

const outFolder = path.join(work, 'out');
const chapterFiles = (folder) => fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => n.endsWith('.flac')).sort() : [];
const expectedNames = ['a1 01 Intro', 'a1 02 Middle', 'a1 03 End', 'a2 01 Intro', 'a2 02 Middle', 'a2 03 End']
  .map((name) => serverPath(path.join(outFolder, `${name}.flac`)));
const previewNames = () => page.$$eval('#preview li.name', (items) => items.map((i) => i.textContent));

test('the Output panel previews the name of every file the rip would write', async () => {
  await page.check('#streams input[data-stream="1"]');
  await page.check('#streams input[data-stream="2"]');
  await page.fill('#track-list', 'Intro\nMiddle\nEnd\n');
  await page.click('#apply-list');
  // The formats are the workflow's.
  const formats = await page.$$eval('#out-format option', (options) => options.map((o) => o.value));
  assert.deepEqual(formats.slice(0, 3), ['flac', 'wav', 'mp3']);
  await page.selectOption('#out-format', 'mp3');
  assert.equal(await page.isEnabled('#out-bitrate'), true, 'an encoder takes a bitrate');
  await page.selectOption('#out-format', 'flac');
  assert.equal(await page.isEnabled('#out-bitrate'), false, 'a lossless format takes none');
  await page.selectOption('#out-shape', 'file-per-chapter');
  // The browser starts again at the places after the reload: into the working folder.
  await page.click(`#entries .entry-name[title="${serverPath(work).replaceAll('\\', '\\\\')}"]`);
  await page.waitForSelector('#entries li[data-kind="disc"]');
  await page.click('#out-here');
  assert.equal(await page.inputValue('#out-folder'), serverPath(work), 'the folder the browser shows');
  // The preset a stream's files apart need, then a typed template.
  await page.selectOption('#out-preset', 'a{audio} {chapter:02} {chapter_name}');
  await page.fill('#out-folder', serverPath(outFolder));
  await page.fill('#tag-artist', 'Someone');
  await page.fill('#tag-date', '1999');
  await page.waitForFunction((n) => document.querySelectorAll('#preview li.name').length === n && !document.getElementById('rip').disabled, 6);
  assert.deepEqual(await previewNames(), expectedNames);
  assert.match(await page.textContent('#preview li.log'), /kestrin\.log$/);
  // A template that names two files alike is refused with the workflow's line, at once.
  await page.fill('#out-name', '{chapter:02} {chapter_name}');
  await page.waitForSelector('#preview-error:not([hidden])');
  assert.match(await page.textContent('#preview-error'), /two chapter files/);
  assert.equal(await page.isDisabled('#rip'), true);
  await page.fill('#out-name', 'a{audio} {chapter:02} {chapter_name}');
  await page.waitForFunction(() => !document.getElementById('rip').disabled);
  assert.deepEqual(await previewNames(), expectedNames);
  assert.deepEqual(chapterFiles(outFolder), [], 'a preview writes nothing');
  await shot('08-output');
});

test('a rip shows its progress, pauses, and a stop leaves only whole files', async () => {
  await page.click('#rip');
  const job = page.locator('#jobs li.job').first();
  await page.waitForFunction(() => /^\d+(\.\d)?× · \d+:\d\d left$/.test(
    document.querySelector('#jobs li.job[data-state="running"] .pace')?.textContent || ''));
  assert.match(await job.locator('.count').textContent(), /^file [1-6] of 6$/);
  await shot('09-running');
  await job.locator('button.pause').click();
  await page.waitForSelector('#jobs li.job[data-state="paused"]');
  const held = await job.locator('progress').getAttribute('value');
  await page.waitForTimeout(600);
  assert.equal(await job.locator('progress').getAttribute('value'), held, 'nothing moves while paused');
  await shot('10-paused');
  await job.locator('button.resume').click();
  await page.waitForSelector('#jobs li.job[data-state="running"]');
  // The first stream's files are in place, the second's under way.
  await page.waitForFunction(() => document.querySelectorAll('#jobs li.job:first-child .written li').length >= 3);
  await job.locator('button.stop').click();
  await page.waitForSelector('#jobs li.job[data-state="stopped"]');
  assert.match(await job.locator('.reason').textContent(), /no partial file was left/);
  // What is there is what the job says it wrote, each file whole.
  const written = await job.locator('.written li').allTextContents();
  const onDisk = chapterFiles(outFolder).map((n) => serverPath(path.join(outFolder, n)));
  assert.deepEqual(onDisk, written.filter((n) => n.endsWith('.flac')).sort());
  assert.equal(onDisk.length, 3, `stopped after the first stream's files: ${onDisk.join(', ')}`);
  assert.equal(await job.locator('.count').textContent(), '3 of 6 files');
  // The preview, planned again, keeps the files there apart from the rest.
  await page.check('#out-skip');
  await page.waitForFunction(() => document.querySelectorAll('#preview li.kept').length === 3);
  assert.deepEqual(await previewNames(), expectedNames.slice(3));
  await shot('11-stopped');
});

test('run again keeps the complete files, writes the rest, and its log verifies', async () => {
  await page.locator('#jobs li.job').first().locator('button.again').click();
  const again = page.locator('#jobs li.job').nth(1);
  await page.waitForSelector('#jobs li.job:nth-child(2)[data-state="done"]', { timeout: 60000 });
  assert.equal(await again.locator('.count').textContent(), '3 of 3 files', 'the first stream\'s files are kept');
  assert.deepEqual(chapterFiles(outFolder), expectedNames.map((n) => n.split(/[\\/]/).pop()).sort());
  await again.locator('summary').click();
  const lines = await again.locator('.lines li').allTextContents();
  assert.ok(lines.some((l) => /^Skipped .*already complete/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => /^Wrote /.test(l)), lines.join('\n'));
  await again.locator('button.verify').click();
  await page.waitForSelector('#jobs li.job:nth-child(2) .verify.match');
  const statuses = await again.locator('.verified li').evaluateAll((items) => items.map((i) => i.dataset.status));
  assert.deepEqual(statuses, Array(6).fill('match'));
  await shot('12-verified');
  // A file changed since is named.
  fs.writeFileSync(path.join(outFolder, 'a2 03 End.flac'), 'not audio any more');
  await again.locator('button.verify').click();
  await page.waitForSelector('#jobs li.job:nth-child(2) .verify.differs');
  assert.equal(await again.locator('.verified li:not(.match)').count(), 1);
  assert.match(await again.locator('.verified li:not(.match)').textContent(), /a2 03 End\.flac/);
  await shot('13-differs');
});

test('a disc in a folder named outside ASCII opens from the folder browser', async () => {
  // Back to the places, and into the working folder once they are listed.
  await page.click('#crumbs .crumb:first-child');
  await page.click(`#entries .entry-name[title="${serverPath(work).replaceAll('\\', '\\\\')}"]`);
  await page.click('#entries li[data-kind="disc"] .entry-name:text-is("M\u00fcsik")');
  const folder = serverPath(path.join(work, 'M\u00fcsik'));
  await page.waitForFunction((expected) => document.querySelector('#disc-path').textContent === expected, folder);
  assert.equal(await page.inputValue('#disc-name'), 'M\u00fcsik', 'a folder disc is named after its folder');
  assert.equal(await page.locator('#titles tbody tr.usable').count(), 2);
  await shot('06-non-ascii');
});

// A request as a page elsewhere, or a rebinding name, would make it.
function request(method, route, headers, body) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const sent = http.request({ host: hostname, port, method, path: route, headers }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    sent.on('error', reject);
    sent.end(body);
  });
}

test('requests without the session, under another name or from another page are refused', async () => {
  const { host } = new URL(url);
  const [session] = await context.cookies();
  const cookie = `${session.name}=${session.value}`;
  const change = { Host: host, Cookie: cookie, 'X-Kestrin': '1', 'Content-Type': 'application/json' };
  const rows = [
    ['no cookie', 'GET', '/api/state', { Host: host }, undefined, 403],
    ['the session', 'GET', '/api/state', { Host: host, Cookie: cookie }, undefined, 200],
    ['another Host', 'GET', '/api/state', { Host: `rebound.example:${new URL(url).port}`, Cookie: cookie }, undefined, 421],
    ['a foreign Origin', 'POST', '/api/browse', { ...change, Origin: 'http://elsewhere.example' }, '{}', 403],
    ['our own Origin', 'POST', '/api/browse', { ...change, Origin: `http://${host}` }, '{}', 200],
  ];
  for (const [name, method, route, headers, body, status] of rows)
    assert.equal(await request(method, route, headers, body), status, name);
});

test('Quit ends the server', async () => {
  const exited = once(server, 'exit');
  await page.click('#quit');
  await page.waitForSelector('#connection[data-state="closed"]');
  await shot('07-ended');
  const [code] = await exited;
  assert.equal(code, 0);
});
