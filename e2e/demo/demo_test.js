// scripts/demo, the README's main command, run as a user runs it, on a bridge
// port of the test's own choosing rather than 47815, which may be in use.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { freeLoopbackPort } from '../loopback_port.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function listen(port = 0) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Runs the demo to its end; a demo that overruns `ms` is stopped like Ctrl-C
// would, then killed. With `terminal`, it runs on a pseudo-terminal (through
// script(1)), whose output is all in `stdout`. Its setup only checks: what is
// missing fails the test with the command that installs it, rather than being
// installed while other tests run.
function runDemo(settings, ms, { terminal = false } = {}) {
  return new Promise((resolve) => {
    const demoPath = path.join(root, 'scripts', 'demo');
    const [command, args] = terminal ? ['script', ['-qec', demoPath, '/dev/null']] : [demoPath, []];
    const demo = spawn(command, args, {
      cwd: root,
      env: { ...process.env, VELLASTRA_SETUP: 'check', ...settings },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    demo.stdout.on('data', (chunk) => { stdout += chunk; });
    demo.stderr.on('data', (chunk) => { stderr += chunk; });
    const overrun = setTimeout(() => {
      demo.kill('SIGINT');
      setTimeout(() => demo.kill('SIGKILL'), 5000).unref();
    }, ms);
    demo.on('close', (code, signal) => {
      clearTimeout(overrun);
      resolve({ code, signal, stdout, stderr, lines: stdout.split('\n') });
    });
  });
}

test('shows a session downloading, checks it, and ends everything when the time is up', async () => {
  const port = await freeLoopbackPort();
  const run = await runDemo({
    DEMO_SECONDS: '12', VELLASTRA_DEMO_PORT: String(port), CMAKE_BUILD_PARALLEL_LEVEL: '3',
  }, 180000);
  const transcript = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.code, 0, transcript);
  assert.ok(run.lines.includes(`ready: http://127.0.0.1:${port}`), transcript);

  // Not on a terminal, the build's progress is a line for each tenth, up to 100%.
  const building = 'demo: building vellastra and vellastra-sim in build/default';
  assert.ok(run.lines.includes(`${building} with 3 jobs`), transcript);
  const built = run.lines.map((line) => line.startsWith(`${building}: `) &&
    /: (\d+)%$/.exec(line)?.[1]).filter(Boolean).map(Number);
  assert.ok(built.length >= 1, transcript);
  assert.deepEqual(built, [...built].sort((a, b) => a - b), transcript);
  assert.equal(built.at(-1), 100, transcript);

  const page = run.lines.map((line) =>
    /^demo: open http:\/\/localhost:(\d+)\/\?port=(\d+) in your browser/.exec(line)).find(Boolean);
  assert.ok(page, transcript);
  assert.equal(page[2], String(port));

  const percents = run.lines.map((line) => /^state: downloading (\d+)%: /.exec(line)?.[1])
    .filter(Boolean).map(Number);
  assert.ok(new Set(percents).size >= 10, transcript);
  const saved = run.lines.map((line) =>
    /^demo: saved (a_\d+\.xrz) \(\S+ [KM]?B\) to (\S+); its bytes match the simulator's$/.exec(line))
    .find(Boolean);
  assert.ok(saved, transcript);
  assert.equal(saved[2], `build/default/demo/${saved[1]}`);
  assert.ok(fs.existsSync(path.join(root, saved[2])));

  const end = /^demo: stopped: everything it started has ended, and (\S+) is removed$/
    .exec(run.lines.filter(Boolean).at(-1));
  assert.ok(end, transcript);
  assert.equal(fs.existsSync(end[1]), false);
  assert.equal(await accepts(port), false, 'the agent still listens');
  assert.equal(await accepts(Number(page[1])), false, 'the page server still listens');
});

test('a taken bridge port is named with the program that holds it', async () => {
  const holder = await listen();
  const { port } = holder.address();
  try {
    const run = await runDemo({ DEMO_SECONDS: '30', VELLASTRA_DEMO_PORT: String(port) }, 60000);
    assert.equal(run.code, 1);
    assert.ok(run.stderr.startsWith(`demo: port ${port} is taken by node (pid ${process.pid}), so ` +
      `Vellastra's bridge cannot listen on 127.0.0.1:${port}.`), run.stderr);
    // It says how to give the demo another port, and names one that is free.
    const advice = /or give the demo another port: VELLASTRA_DEMO_PORT=(\d+) scripts\/demo\n$/
      .exec(run.stderr);
    assert.ok(advice, run.stderr);
    assert.notEqual(advice[1], String(port));
    assert.equal(await accepts(Number(advice[1])), false);
    assert.ok(!run.stdout.includes('building'), run.stdout);
  } finally {
    holder.close();
  }
});

test('settings that are not numbers are refused before anything is built', async () => {
  const cases = [
    [{ DEMO_SECONDS: 'soon' }, "demo: DEMO_SECONDS is a whole number of seconds, not 'soon'"],
    [{ VELLASTRA_DEMO_PORT: 'abc' }, "demo: VELLASTRA_DEMO_PORT is a TCP port from 1 to 65535, not 'abc'"],
    [{ VELLASTRA_DEMO_PORT: '70000' }, "demo: VELLASTRA_DEMO_PORT is a TCP port from 1 to 65535, not '70000'"],
    [{ CMAKE_BUILD_PARALLEL_LEVEL: '0' },
      "demo: CMAKE_BUILD_PARALLEL_LEVEL is a number of build jobs from 1 up, not '0'"],
  ];
  for (const [settings, message] of cases) {
    const run = await runDemo({ VELLASTRA_DEMO_PORT: String(await freeLoopbackPort()), ...settings }, 30000);
    assert.equal(run.code, 1, JSON.stringify(settings));
    assert.equal(run.stderr, `${message}\n`, JSON.stringify(settings));
    assert.ok(!run.stdout.includes('building'), run.stdout);
  }
});

test('on a terminal the build shows one percentage line that updates in place', async () => {
  const port = await freeLoopbackPort();
  const run = await runDemo({ DEMO_SECONDS: '1', VELLASTRA_DEMO_PORT: String(port) }, 120000,
    { terminal: true });
  assert.equal(run.code, 0, run.stdout);
  const building = 'demo: building vellastra and vellastra-sim in build/default: ';
  const first = run.stdout.indexOf(`\r${building}`);
  assert.ok(first >= 0, run.stdout);
  // Every update begins with a carriage return; only the last is followed by a line feed.
  const line = run.stdout.slice(first, run.stdout.indexOf('\n', first));
  const updates = line.split('\r').filter(Boolean);
  assert.ok(updates.every((update) => /^demo: building .*: +\d+%$/.test(update)), line);
  assert.match(updates.at(-1), / 100%$/);
});
