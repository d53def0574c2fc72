// The installation as the desktop sees it: `cmake --install` into a prefix of its own puts a valid
// menu entry for the installed program under share/applications, the installed program's windows
// carry the entry's class, and after any number of runs (a build-tree run among them) the menu
// lists Corvane once while corvane:// opens the program that ran last.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, requireCorvane, run, corvanePath, BUILD_DIR } from '../support/harness.mjs';

const IDENTIFIER = 'io.corvane.desktop';
const DESKTOP_ID = `${IDENTIFIER}.desktop`;
const HANDLER_ID = `${IDENTIFIER}-handler.desktop`;

// The keys of the [Desktop Entry] group of a desktop entry's text.
function entryKeys(text) {
  const keys = {};
  let inGroup = false;
  for (const line of text.split('\n')) {
    const t = line.trim();
    if (/^\[.*\]$/.test(t)) inGroup = t === '[Desktop Entry]';
    else if (inGroup && t.includes('=') && !t.startsWith('#')) keys[t.slice(0, t.indexOf('=')).trim()] = t.slice(t.indexOf('=') + 1).trim();
  }
  return keys;
}

// The entries that an application menu shows, by the desktop-entry lookup: the user's data folder
// first, then each system data folder; the first file of a desktop id hides every later one; an
// entry is shown unless it says NoDisplay or Hidden, or its TryExec names no program.
function shownEntries(env) {
  const folders = [env.XDG_DATA_HOME, ...env.XDG_DATA_DIRS.split(':')].filter(Boolean);
  const seen = new Map();
  for (const folder of folders) {
    const apps = path.join(folder, 'applications');
    if (!fs.existsSync(apps)) continue;
    for (const name of fs.readdirSync(apps)) {
      if (!name.endsWith('.desktop') || seen.has(name)) continue;
      seen.set(name, { file: path.join(apps, name), keys: entryKeys(fs.readFileSync(path.join(apps, name), 'utf8')) });
    }
  }
  const shown = [];
  for (const [id, { file, keys }] of seen) {
    if (keys.NoDisplay === 'true' || keys.Hidden === 'true') continue;
    if (keys.TryExec && !fs.existsSync(keys.TryExec)) continue;
    shown.push({ id, file, keys });
  }
  return shown;
}

test('the installed menu entry, the window class and the scheme after several runs', async (t) => {
  if (!requireCorvane(t)) return;
  const prefix = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-prefix-')));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  const installEnv = { ...process.env };
  delete installEnv.DESTDIR;
  await run('cmake', ['--install', BUILD_DIR, '--prefix', prefix], { env: installEnv, timeout: 120_000 });
  const program = path.join(prefix, 'bin', 'corvane');
  const entryFile = path.join(prefix, 'share', 'applications', DESKTOP_ID);

  await t.test('the installed entry is valid and names the installed program, its icon and its window class', async () => {
    const { stdout, stderr } = await run('desktop-file-validate', [entryFile]);
    assert.equal(`${stdout}${stderr}`, '', 'desktop-file-validate has nothing to say');
    const keys = entryKeys(fs.readFileSync(entryFile, 'utf8'));
    assert.equal(keys.Exec, `${program} %u`);
    assert.equal(keys.Icon, IDENTIFIER);
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'icons', 'hicolor', '128x128', 'apps', `${IDENTIFIER}.png`)), 'the icon is installed');
    assert.equal(keys.StartupWMClass, IDENTIFIER);
    assert.equal(keys.MimeType, 'x-scheme-handler/corvane;');
    assert.equal(keys.NoDisplay, undefined);
  });

  // The prefix first, as a system's data folders list it (/usr/local/share first by default).
  const s = await startSession(t, { env: { XDG_DATA_DIRS: `${path.join(prefix, 'share')}:/usr/share` } });
  const startAndEnd = async (bin) => {
    const p = s.spawnCorvane([], { bin });
    const win = await p.waitForWindow({ timeout: 60_000 });
    const wmClass = await s.x.property(win, 'WM_CLASS');
    assert.deepEqual(await p.stop({ grace: 15_000 }), { code: 0, signal: null }, p.tail());
    assert.deepEqual(p.stderrMatching(/^\[app\] /), [], 'the registration took');
    return wmClass;
  };
  const defaultHandler = async () => (await run('xdg-mime', ['query', 'default', 'x-scheme-handler/corvane'], { env: s.env })).stdout.trim();

  await t.test('two runs of the installed program: listed once, the default for corvane://, the class of its window', async () => {
    for (const n of [1, 2]) {
      const wmClass = await startAndEnd(program);
      assert.equal(wmClass, `WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"`, `run ${n}`);
      const shown = shownEntries(s.env).filter((e) => e.keys.Name === 'Corvane');
      assert.deepEqual(shown.map((e) => e.id), [DESKTOP_ID], `run ${n}: listed once`);
      assert.equal(shown[0].keys.Exec, `${program} %u`);
      assert.equal(await defaultHandler(), DESKTOP_ID, `run ${n}`);
    }
    assert.equal(
      fs.readFileSync(path.join(s.dirs.dataHome, 'applications', DESKTOP_ID), 'utf8'),
      fs.readFileSync(entryFile, 'utf8'),
      "the user's entry is the installed one, word for word",
    );
  });

  await t.test('a build-tree run takes the links but adds no menu entry; the installed one takes them back', async () => {
    assert.equal(await startAndEnd(corvanePath()), `WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"`);
    assert.deepEqual(shownEntries(s.env).filter((e) => e.keys.Name === 'Corvane').map((e) => e.id), [DESKTOP_ID]);
    assert.equal(await defaultHandler(), HANDLER_ID);
    const handler = entryKeys(fs.readFileSync(path.join(s.dirs.dataHome, 'applications', HANDLER_ID), 'utf8'));
    assert.equal(handler.Exec, `${fs.realpathSync(corvanePath())} %u`);
    await startAndEnd(program);
    assert.equal(await defaultHandler(), DESKTOP_ID, fs.readFileSync(path.join(s.dirs.configHome, 'mimeapps.list'), 'utf8'));
  });
});
