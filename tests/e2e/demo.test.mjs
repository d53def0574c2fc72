// scripts/demo beside a Corvane of the same user that is running: the demo's Corvane opens a window
// of its own instead of handing over to that one, runs in a home of its own, says what to try, and
// leaves nothing in the user's folders or its temporary folder. The demo runs the test build's
// program (CORVANE_DEMO_BIN) on the session's display, so that it sets nothing up and builds
// nothing.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, requireCorvane, waitFor, corvanePath, SOURCE_DIR, WINDOW_TITLE } from '../support/harness.mjs';

const IDENTIFIER = 'io.corvane.desktop';

// Every path under `root` (folders end in "/"), each file with a digest of its bytes. The caches
// and the site data of the user's own Corvane, which it fills as it goes, are left out: that the
// demo's Corvane keeps its own elsewhere is what its environment shows.
function snapshot(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const rel = path.relative(root, full);
      if (entry.isDirectory()) {
        if (entry.name === '.cache' || entry.name === 'webkit' || rel === 'logs') continue;
        out.set(`${rel}/`, '');
        walk(full);
      } else if (entry.isFile()) {
        out.set(rel, crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex'));
      } else {
        out.set(rel, entry.isSymbolicLink() ? `-> ${fs.readlinkSync(full)}` : 'not a file');
      }
    }
  };
  walk(root);
  return out;
}

function changes(before, after) {
  const out = [];
  for (const [p, v] of after) if (!before.has(p)) out.push(`new ${p}`);
  else if (before.get(p) !== v) out.push(`changed ${p}`);
  for (const p of before.keys()) if (!after.has(p)) out.push(`gone ${p}`);
  return out;
}

test('the demo beside a running Corvane of the same user', async (t) => {
  if (!requireCorvane(t)) return;
  // No site of the session's: the demo brings its own on the same port.
  const s = await startSession(t, { site: false });
  const mine = s.spawnCorvane();
  const myWindow = await mine.waitForWindow({ timeout: 60_000 });
  const homeBefore = snapshot(s.dirs.root);

  const tmp = path.join(s.dirs.root, 'tmp');
  fs.mkdirSync(tmp, { mode: 0o700 });
  const demo = s.spawn('bash', [path.join(SOURCE_DIR, 'scripts', 'demo')], {
    env: { CORVANE_DEMO_BIN: corvanePath(), TMPDIR: tmp },
    cwd: SOURCE_DIR,
    name: 'demo',
  });
  const demoWindow = await waitFor(
    async () => (await s.x.findWindows(`^${WINDOW_TITLE}$`, { visible: true })).find((id) => id !== myWindow),
    { timeout: 90_000, what: `the demo's own window\n${demo.tail()}` },
  );
  const pid = Number(/= (\d+)/.exec(await s.x.property(demoWindow, '_NET_WM_PID'))[1]);

  await t.test("the demo's Corvane runs in a home of its own under the demo's temporary folder", () => {
    const env = Object.fromEntries(
      fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
    );
    const [work] = fs.readdirSync(tmp).filter((n) => n.startsWith('corvane-demo.'));
    assert.ok(work, fs.readdirSync(tmp).join(' '));
    for (const v of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
      assert.ok(env[v]?.startsWith(path.join(tmp, work, 'home') + path.sep), `${v}=${env[v]}`);
    }
    assert.ok(fs.existsSync(path.join(env.XDG_RUNTIME_DIR, 'discord-ipc-0')), "the stand-in Discord's socket is in that home");
    assert.ok(fs.existsSync(path.join(env.XDG_DATA_HOME, 'applications', `${IDENTIFIER}-handler.desktop`)), 'it registered itself there');
  });

  await t.test('it says what to try', () => {
    assert.ok(demo.stderrLines.some((l) => l.includes('to try: press Play on the site')), demo.tail());
  });

  await t.test('when it ends, it leaves nothing behind and the user\'s Corvane runs on', async () => {
    process.kill(pid, 'SIGTERM');
    assert.deepEqual(await demo.waitForExit({ timeout: 60_000 }), { code: 0, signal: null }, demo.tail());
    assert.deepEqual(fs.readdirSync(tmp), [], "the demo's temporary folder is empty");
    const after = snapshot(s.dirs.root);
    after.delete('tmp/');
    assert.deepEqual(changes(homeBefore, after), [], "the user's folders are as they were");
    assert.ok(mine.running, "the user's Corvane still runs");
    assert.deepEqual(await s.x.findWindows(`^${WINDOW_TITLE}$`, { visible: true }), [myWindow]);
  });
  await mine.stop();
});
