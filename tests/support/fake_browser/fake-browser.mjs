#!/usr/bin/env node
// A fake default web browser and mail client for end-to-end tests, registered in a temporary XDG
// home by install.mjs. It appends every URL it is given to a JSONL record file. For the stand-in
// site's Discord sign-in URL it also does what a person's browser would: it follows the sign-in
// (the stand-in site answers with the app's return link at once), then starts the app with that
// single corvane:// link, as the desktop does for a URL of the app's scheme, and records how that
// second start ended.
//
//   fake-browser.mjs --config FILE [--via desktop|fallback] URL...
//
// The config file (JSON): record (path of the JSONL file), siteOrigin, ca (PEM the site uses),
// corvane (binary for the return link; the environment's CORVANE_BIN wins), env (variables set for
// that second start), mode ("finish", the default, or "record" to only record).
import fs from 'node:fs';
import https from 'node:https';
import { spawn } from 'node:child_process';

const SIGNIN_PATH = '/api/auth/discord/login';
const RETURN_TIMEOUT_MS = 60_000;

function parseArgs(argv) {
  const out = { config: null, via: 'desktop', urls: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--config') out.config = argv[++i];
    else if (argv[i] === '--via') out.via = argv[++i];
    else out.urls.push(argv[i]);
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
if (!args.config) {
  process.stderr.write('fake-browser: --config FILE is required\n');
  process.exit(2);
}
const config = JSON.parse(fs.readFileSync(args.config, 'utf8'));

function record(kind, fields) {
  // One write per line with O_APPEND: lines of several browser processes never interleave.
  fs.appendFileSync(config.record, `${JSON.stringify({ kind, time: Date.now(), pid: process.pid, ...fields })}\n`);
}

function isSignIn(text) {
  let u;
  try {
    u = new URL(text);
    return u.origin === new URL(config.siteOrigin).origin && u.pathname === SIGNIN_PATH;
  } catch {
    return false;
  }
}

function get(url) {
  return new Promise((resolve, reject) => {
    const req = https.get(
      url,
      {
        ca: config.ca ? fs.readFileSync(config.ca) : undefined,
        headers: { 'user-agent': 'CorvaneTestBrowser/1.0 (fake default browser)' },
        timeout: 15_000,
      },
      (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location ?? null }));
      },
    );
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

function runReturn(link) {
  const bin = process.env.CORVANE_BIN || config.corvane;
  if (!bin) {
    record('return-error', { link, error: 'no corvane binary configured' });
    return Promise.resolve();
  }
  const env = { ...process.env, ...(config.env || {}) };
  // The second start's output also goes to a file as it comes, for a start that never ends.
  const log = `${config.record}.return-${process.pid}.log`;
  record('return-start', { link, argv: [bin, link], log });
  return new Promise((resolve) => {
    const child = spawn(bin, [link], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    const keep = (s, d) => (s + d).slice(-8192);
    child.stdout.on('data', (d) => {
      stdout = keep(stdout, d);
      fs.appendFileSync(log, d);
    });
    child.stderr.on('data', (d) => {
      stderr = keep(stderr, d);
      fs.appendFileSync(log, d);
    });
    const timer = setTimeout(() => child.kill('SIGKILL'), RETURN_TIMEOUT_MS);
    child.on('error', (e) => {
      clearTimeout(timer);
      record('return-exit', { link, status: null, signal: null, error: e.message, stdout, stderr });
      resolve();
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      record('return-exit', { link, status, signal, stdout, stderr });
      resolve();
    });
  });
}

async function finishSignIn(url) {
  let answer;
  try {
    answer = await get(url);
  } catch (e) {
    record('signin-error', { url, error: e.message });
    return;
  }
  record('signin-answer', { url, status: answer.status, location: answer.location });
  if (answer.status !== 302 || !answer.location || !answer.location.startsWith('corvane://')) {
    record('signin-error', { url, error: `the site did not answer with a return link (status ${answer.status})` });
    return;
  }
  await runReturn(answer.location);
}

for (const url of args.urls) {
  record('open', { url, via: args.via, argv: process.argv.slice(2) });
}
for (const url of args.urls) {
  if ((config.mode ?? 'finish') === 'finish' && isSignIn(url)) await finishSignIn(url);
}
