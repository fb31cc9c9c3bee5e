// The page of kestrin gui in a real browser: open it with its token, open
// a sample disc through the folder browser, look at its titles, streams and
// chapters, paste a track list and quit; a screenshot of each screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.KESTRIN_BINARY;
const discRoot = process.env.KESTRIN_DISC_ROOT;
const shots = process.env.SCREENSHOT_DIR;

let server;
let url;
let browser;
let page;

async function startServer() {
  server = spawn(binary, ['gui', '--no-browser', '--idle-exit', '120'], { cwd: discRoot, stdio: ['ignore', 'pipe', 'inherit'] });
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
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true });
  page = await context.newPage();
  page.on('pageerror', (error) => { throw error; });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) server.kill('SIGINT');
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
  // The first place is the working folder: the sample discs' root.
  await page.click('#entries li:first-child .entry-name');
  await page.waitForSelector('#entries li[data-kind="disc"]');
  const names = await page.$$eval('#entries li[data-kind="disc"] .entry-name', (items) => items.map((i) => i.textContent));
  assert.ok(names.some((n) => n.endsWith('pal169')), names.join(', '));
  await shot('02-browser');
});

test('a disc shows its titles, streams and chapters', async () => {
  await page.click('#entries li[data-kind="disc"] .entry-name:text-matches("pal169$")');
  await page.waitForSelector('#disc:not([hidden])');
  assert.equal(await page.inputValue('#disc-name'), 'pal169');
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

test('Quit ends the server', async () => {
  const exited = once(server, 'exit');
  await page.click('#quit');
  await page.waitForSelector('#connection[data-state="closed"]');
  await shot('06-ended');
  const [code] = await exited;
  assert.equal(code, 0);
});
