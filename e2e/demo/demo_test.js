// scripts/demo, the README's main command, run as a user runs it, on a bridge
// port of the test's own choosing rather than 47815, which may be in use.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function listen(port = 0) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

async function freePort() {
  const server = await listen();
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Runs the demo to its end; a demo that overruns `ms` is stopped like Ctrl-C
// would, then killed.
function runDemo(settings, ms) {
  return new Promise((resolve) => {
    const demo = spawn(path.join(root, 'scripts', 'demo'), [], {
      cwd: root, env: { ...process.env, ...settings }, stdio: ['ignore', 'pipe', 'pipe'],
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
  const port = await freePort();
  const run = await runDemo({ DEMO_SECONDS: '12', VELLASTRA_DEMO_PORT: String(port) }, 180000);
  const transcript = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.code, 0, transcript);
  assert.ok(run.lines.includes(`ready: http://127.0.0.1:${port}`), transcript);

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
    assert.ok(!run.stdout.includes('building'), run.stdout);
  } finally {
    holder.close();
  }
});
