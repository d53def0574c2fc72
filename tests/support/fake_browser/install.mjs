// Registers the fake browser as the default handler of http, https and mailto in a temporary XDG
// home: a desktop entry in $XDG_DATA_HOME/applications and the defaults in
// $XDG_CONFIG_HOME/mimeapps.list, the two places that both xdg-open and GIO read.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const FAKE_BROWSER_SCRIPT = path.join(HERE, 'fake-browser.mjs');
export const DESKTOP_ID = 'corvane-test-browser.desktop';
export const SCHEMES = ['http', 'https', 'mailto'];

// xdg-open 1.1 splits the Exec line on blanks without removing quotes, so the entry names a
// wrapper script by a plain path and the wrapper carries the real command line.
function plainPath(s) {
  if (!/^[A-Za-z0-9_./+-]+$/.test(s)) {
    throw new Error(`fake browser: ${JSON.stringify(s)} is not a plain path (xdg-open cannot run it from a desktop entry)`);
  }
  return s;
}

function shArg(s) {
  return `'${s.replace(/'/g, `'\\''`)}'`;
}

// Adds or replaces our keys in one section of a mimeapps.list text, keeping everything else.
function setSection(text, section, entries) {
  const lines = text.split('\n');
  let start = lines.findIndex((l) => l.trim() === `[${section}]`);
  if (start < 0) {
    if (lines.length && lines[lines.length - 1] !== '') lines.push('');
    lines.push(`[${section}]`);
    start = lines.length - 1;
  }
  let end = start + 1;
  while (end < lines.length && !/^\s*\[/.test(lines[end])) end++;
  const body = lines.slice(start + 1, end).filter((l) => {
    const key = l.split('=')[0].trim();
    return !(key in entries);
  });
  while (body.length && body[body.length - 1].trim() === '') body.pop();
  const added = Object.entries(entries).map(([k, v]) => `${k}=${v}`);
  lines.splice(start + 1, end - start - 1, ...body, ...added, ...(end < lines.length ? [''] : []));
  return lines.join('\n');
}

// Writes the fake browser's registration and config. Options:
//   dataHome, configHome   the temporary XDG_DATA_HOME and XDG_CONFIG_HOME (must exist)
//   dir                    where the config, record and fallback script go (default configHome/fake-browser)
//   siteOrigin, ca         the stand-in site, for finishing the sign-in
//   corvane                binary to start with the return link (CORVANE_BIN in its env wins)
//   env                    variables for that second start (the session's DISPLAY, XDG dirs, ...)
//   mode                   "finish" (default) or "record"
// Returns { recordFile, configFile, desktopFile, launcher, fallbackBrowser, records(), reset() }.
export function installFakeBrowser({ dataHome, configHome, dir, siteOrigin, ca, corvane, env = {}, mode = 'finish' }) {
  if (!dataHome || !configHome) throw new Error('installFakeBrowser: dataHome and configHome are required');
  dir = dir || path.join(configHome, 'fake-browser');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const apps = path.join(dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true, mode: 0o700 });

  const recordFile = path.join(dir, 'opened.jsonl');
  const configFile = path.join(dir, 'config.json');
  fs.writeFileSync(recordFile, '');
  fs.writeFileSync(configFile, JSON.stringify({ record: recordFile, siteOrigin, ca, corvane, env, mode }, null, 2));

  const wrapper = (via) =>
    `#!/bin/sh\nexec ${shArg(process.execPath)} ${shArg(FAKE_BROWSER_SCRIPT)} --config ${shArg(configFile)} --via ${via} "$@"\n`;
  const launcher = path.join(dir, 'browser');
  fs.writeFileSync(launcher, wrapper('desktop'), { mode: 0o755 });

  const desktopFile = path.join(apps, DESKTOP_ID);
  fs.writeFileSync(
    desktopFile,
    [
      '[Desktop Entry]',
      'Type=Application',
      'Version=1.0',
      'Name=Corvane Test Browser',
      `Exec=${plainPath(launcher)} %u`,
      `MimeType=${SCHEMES.map((s) => `x-scheme-handler/${s}`).join(';')};text/html;`,
      'Terminal=false',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );

  const mimeapps = path.join(configHome, 'mimeapps.list');
  const entries = Object.fromEntries(SCHEMES.map((s) => [`x-scheme-handler/${s}`, DESKTOP_ID]));
  let text = fs.existsSync(mimeapps) ? fs.readFileSync(mimeapps, 'utf8') : '';
  text = setSection(text, 'Default Applications', entries);
  text = setSection(text, 'Added Associations', Object.fromEntries(Object.keys(entries).map((k) => [k, `${DESKTOP_ID};`])));
  fs.writeFileSync(mimeapps, text.endsWith('\n') ? text : `${text}\n`);

  // xdg-open falls back to $BROWSER when it finds no handler; this one records the URL as
  // "fallback", so that a broken registration shows instead of launching a real browser.
  const fallbackBrowser = path.join(dir, 'fallback-browser');
  fs.writeFileSync(fallbackBrowser, wrapper('fallback'), { mode: 0o755 });

  const records = () =>
    fs
      .readFileSync(recordFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  return { recordFile, configFile, desktopFile, launcher, fallbackBrowser, records, reset: () => fs.writeFileSync(recordFile, '') };
}
