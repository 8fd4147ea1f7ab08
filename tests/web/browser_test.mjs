// The browser way in of `vindel-host serve`, end to end: Debian's Chromium,
// headless, driven by puppeteer-core, opens the page that the host serves,
// logs in in the page's terminal, plays a hand of the real door and leaves.
// The terminal's screen (read from the page) must show the card table as
// the door sent it, the WebSocket must have carried the door's bytes with
// code page 437 turned into UTF-8, the page must load nothing the host did
// not serve and break no rule of its Content-Security-Policy. A screenshot
// of the card table is kept in the build directory (artifacts/).
//
//   TALVO_BUILD_DIR=build node tests/web/browser_test.mjs
//
// Exits 0 when all holds, 1 with the reason otherwise, and 77 (a skip) when
// the npm packages or Chromium are not installed (scripts/setup installs both).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const buildDir = path.resolve(process.env.TALVO_BUILD_DIR || 'build');
const chromium = process.env.TALVO_CHROMIUM || '/usr/bin/chromium';
const password = 's3cret-pw';

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  console.log('skipped: puppeteer-core is not installed (run scripts/setup)');
  process.exit(SKIP);
}
if (!fs.existsSync(chromium)) {
  console.log(`skipped: no Chromium at ${chromium} (run scripts/setup)`);
  process.exit(SKIP);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function check(condition, what) {
  if (!condition) throw new Error(what);
}

// --- What the door sends, and how a terminal shows it ---------------------

// The card table's frame as the door sends it on an ANSI node (code page
// 437 bytes, written here as \xNN).
const doorTable = [
  '\x1b[8C\x1b[0;31;44m\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[21C' +
    '\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[0m',
  '\x1b[8C\x1b[0;31;44m\xba  \x1b[0;1;33;44mCard One\x1b[0m\x1b[0;31;44m      \xba\x1b[21C\xba  ' +
    '\x1b[0;1;33;44mCard Two\x1b[0m\x1b[0;31;44m      \xba\x1b[0m',
  '\x1b[8C\x1b[0;31;44m\xba                \xba\x1b[21C\xba                \xba\x1b[0m',
  '\x1b[8C\x1b[0;31;44m\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[21C' +
    '\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[0m',
];
const cp437 = { 0xc9: '\u2554', 0xcd: '\u2550', 0xbb: '\u2557', 0xba: '\u2551', 0xc8: '\u255a', 0xbc: '\u255d' };
const toUnicode = (text) => text.replace(/[\x80-\xff]/g, (c) => cp437[c.charCodeAt(0)] ?? '?');
// A line of the door's text as a terminal shows it: colours dropped, a
// cursor move forward is blank cells.
const shownAs = (text) =>
  toUnicode(text).replace(/\x1b\[(\d+)C/g, (_, n) => ' '.repeat(Number(n))).replace(/\x1b\[[0-9;]*m/g, '');

const prompts = {
  enter: 'Press [ENTER] to Continue...',
  menu: '<P>lay   <T>op Ten   <E>xit',
  bet: '<B>et  <R>aise  <S>kip  <H>elp',
};

// --- The host ---------------------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'talvo-web-'));
const dataDir = path.join(work, 'data') + '/';
fs.mkdirSync(dataDir);
for (const name of fs.readdirSync(path.join(buildDir, 'data'))) {
  fs.copyFileSync(path.join(buildDir, 'data', name), path.join(dataDir, name));
}
fs.writeFileSync(path.join(dataDir, 'talvo.cfg'), 'PASSWORD testword\r\n', { mode: 0o600 });
const users = path.join(work, 'users.db');
const vindel = path.join(buildDir, 'bin', 'vindel-host');
const added = spawnSync(vindel, ['user', 'add', 'Ann Example', '--users', users], { input: password + '\n' });
check(added.status === 0, `user add failed: ${added.stderr}`);

const host = spawn(vindel, ['serve', '--port', '0', '--web-port', '0', '--users', users, '--nodes', '2', '--',
                            path.join(buildDir, 'bin', 'talvo'), dataDir], { stdio: ['ignore', 'ignore', 'pipe'] });
let hostLog = '';
host.stderr.on('data', (chunk) => { hostLog += chunk.toString(); });
const hostEnded = new Promise((resolve) => host.on('exit', (code, signal) => resolve(signal ? 128 : code)));

async function waitFor(what, condition, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited in vain for ${what}`);
    await sleep(100);
  }
}

// A WebSocket upgrade with the given Origin: the status the host answers.
function upgradeStatus(port, origin) {
  return new Promise((resolve) => {
    const request = http.request({
      host: '127.0.0.1', port, path: '/',
      headers: {
        Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Protocol': 'talvo', Origin: origin,
      },
    });
    request.on('upgrade', (response, socket) => { socket.destroy(); resolve(response.statusCode); });
    request.on('response', (response) => { response.resume(); resolve(response.statusCode); });
    request.on('error', () => resolve(-1));
    request.end();
  });
}

let browser;
let failure = null;
let secureLog = '';  // of the host with a certificate
try {
  const port = Number(await waitFor('the web port in the log', () => hostLog.match(/web: listening on 127\.0\.0\.1 port (\d+) \(http\)/)?.[1]));

  // A page of another site may not open the call.
  check((await upgradeStatus(port, 'http://elsewhere.example')) !== 101, 'a WebSocket from another site was let in');
  await waitFor('the refusal in the log', () => hostLog.includes('opened by the page of another site'));

  const profile = path.join(work, 'profile');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--ignore-certificate-errors', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, defaultViewport: { width: 1000, height: 700 } });
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('request', (request) => {
    if (!request.url().startsWith(`http://127.0.0.1:${port}/`) && !request.url().startsWith(`ws://127.0.0.1:${port}/`)) {
      problems.push(`a request to ${request.url()}`);
    }
  });
  // What the WebSocket brings, byte for byte.
  const received = [];
  const cdp = await page.target().createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketFrameReceived', ({ response }) => {
    if (response.opcode === 2) received.push(Buffer.from(response.payloadData, 'base64'));
  });
  const stream = () => Buffer.concat(received).toString('utf8');
  const plainStream = () => stream().replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  const screen = () => page.evaluate(() => {
    const buffer = window.talvoTerminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; ++i) lines.push(buffer.getLine(i).translateToString(true));
    return lines;
  });

  const response = await page.goto(`http://127.0.0.1:${port}/`);
  const policy = response.headers()['content-security-policy'] || '';
  check(policy.includes("default-src 'none'") && policy.includes("script-src 'self'") && !policy.includes('unsafe'),
        `the page's Content-Security-Policy is not strict: "${policy}"`);
  await waitFor('the name prompt', async () => (await screen()).some((line) => line.startsWith('Name: ')));
  const lines = await screen();
  check(lines[0] === '' && lines[1] === 'Vindel BBS.' && lines[2] === '' && lines[3] === 'Name: ',
        `the greeting: ${JSON.stringify(lines.slice(0, 4))}`);
  await page.keyboard.type('Ann Example');
  await page.keyboard.press('Enter');
  await waitFor('the password prompt', () => plainStream().includes('Password: '));
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');

  // The visit, by the door's prompts (the way a caller plays it).
  let cursor = 0;
  let played = false;
  let left = false;
  let plays = 0;
  let tableChecked = false;
  const deadline = Date.now() + 60000;
  while (!left) {
    check(Date.now() < deadline, `no prompt came; last shown: ${JSON.stringify(plainStream().slice(cursor))}`);
    const text = plainStream();
    let found = null;
    let at = Infinity;
    for (const [name, prompt] of Object.entries(prompts)) {
      const where = text.indexOf(prompt, cursor);
      if (where >= 0 && where < at) { found = name; at = where; }
    }
    if (found === null) { await sleep(100); continue; }
    if (text.slice(cursor, at).includes('Card three is')) played = true;
    cursor = at + prompts[found].length;
    await sleep(50);  // the prompt's last bytes reach the screen
    if (found === 'enter') {
      await page.keyboard.press('Enter');
    } else if (found === 'bet') {
      if (!tableChecked) {
        tableChecked = true;
        const shown = await screen();
        for (const line of doorTable) {
          check(shown.includes(shownAs(line)), `the screen lacks the table's line ${JSON.stringify(shownAs(line))}:\n${shown.join('\n')}`);
          check(stream().includes(toUnicode(line)), `the WebSocket did not carry the door's ${JSON.stringify(line)}`);
        }
        fs.mkdirSync(path.join(buildDir, 'artifacts'), { recursive: true });
        await page.screenshot({ path: path.join(buildDir, 'artifacts', 'browser_card_table.png') });
      }
      await page.keyboard.type('B');
      await page.keyboard.press('Enter');
    } else if (played || plays >= 10) {  // a hand of consecutive cards has no bet: play again
      await page.keyboard.type('E');
      await page.keyboard.press('Enter');
      left = true;
    } else {
      ++plays;
      await page.keyboard.type('P');
      await page.keyboard.press('Enter');
    }
  }
  check(played && tableChecked, 'no hand was played');
  await waitFor('the goodbye', async () => (await screen()).includes('Goodbye, Ann Example. Thanks for calling.'));
  await waitFor('the end of the call', () => page.evaluate(() => document.body.dataset.call === 'ended'));
  check(problems.length === 0, `the page had problems: ${problems.join('; ')}`);
  await waitFor('the node to be free', () => hostLog.includes('node 1 is free'));
  check(hostLog.includes('a call from web 127.0.0.1:') && hostLog.includes('node 1: Ann Example from web 127.0.0.1:'),
        'the log does not say the call came by the web');
  // The page's size reached the door before its first text.
  const columns = await page.evaluate(() => window.talvoTerminal.cols);
  check(hostLog.includes(`Ann Example is in the door (ANSI, UTF-8, ${columns} columns)`),
        `the door did not get the terminal's ${columns} columns`);
  check(!hostLog.includes(password), 'the password is in the log');
  check(fs.readFileSync(path.join(dataDir, 'player.dat')).includes('Ann Example'), 'the standings lack the visit');

  // The same page over HTTPS, its call over WSS (a certificate of our own).
  const cert = path.join(work, 'cert.pem');
  const key = path.join(work, 'key.pem');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                                     '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost']);
  check(made.status === 0, `openssl: ${made.stderr}`);
    const secure = spawn(vindel, ['serve', '--port', '0', '--web-port', '0', '--web-cert', cert, '--web-key', key,
                                '--users', users, '--', path.join(buildDir, 'bin', 'probe_door')],
                       { stdio: ['ignore', 'ignore', 'pipe'] });
  secure.stderr.on('data', (chunk) => { secureLog += chunk.toString(); });
  try {
    const securePort = Number(await waitFor('the https port', () => secureLog.match(/web: listening on 127\.0\.0\.1 port (\d+) \(https\)/)?.[1]));
    const securePage = await browser.newPage();
    securePage.on('console', (message) => { if (message.type() === 'error') problems.push(`https: ${message.text()}`); });
    securePage.on('pageerror', (error) => problems.push(`https: ${error}`));
    await securePage.goto(`https://127.0.0.1:${securePort}/`);
    await waitFor(`the name prompt over WSS (${problems.join('; ')})`, () => securePage.evaluate(() => {
      const line = window.talvoTerminal?.buffer.active.getLine(3);
      return line?.translateToString(true) === 'Name: ';
    }));
    await securePage.close();
    await waitFor('the call over WSS to end', () => secureLog.includes('the call ended in the login'));
    check(problems.length === 0, `the page had problems: ${problems.join('; ')}`);
  } finally {
    secure.kill('SIGTERM');
  }
} catch (error) {
  failure = error;
} finally {
  if (browser) await browser.close();
  host.kill('SIGTERM');
  const status = await Promise.race([hostEnded, sleep(15000).then(() => 'hung')]);
  if (status === 'hung') host.kill('SIGKILL');
  if (!failure && status !== 0) failure = new Error(`vindel-host serve ended with ${status}`);
  fs.rmSync(work, { recursive: true, force: true });
}
if (failure) {
  console.log(`FAILED: ${failure.message}\n--- the host's log ---\n${hostLog}${secureLog}`);
  process.exit(1);
}
console.log('passed: a caller played a hand in the browser');
