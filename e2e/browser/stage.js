// What every browser test stands on: our logger simulator, the agent pointed
// at it, the example page on a static server, and headless Chromium, each on
// free loopback ports. A Stage ends everything it started, also when the test
// fails; whatever is still running when the test process exits is killed.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { freeLoopbackPort } from '../loopback_port.js';
import { contractViolations } from './contract.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.join(root, 'build', 'default');

export const settings = {
  agent: process.env.VELLASTRA_AGENT_PATH || path.join(build, 'app', 'vellastra'),
  simulator: process.env.VELLASTRA_SIM_PATH || path.join(build, 'sim', 'vellastra-sim'),
  output: process.env.VELLASTRA_BROWSER_OUTPUT || path.join(build, 'e2e', 'browser-output'),
  siteHost: process.env.VELLASTRA_SITE_HOST || 'vellastra.example',
  site: path.join(root, 'examples', 'site'),
};

// An allowed development origin, for requests the tests make themselves.
export const pageOrigin = 'http://localhost:5173';

function findChromium() {
  const chosen = process.env.VELLASTRA_CHROMIUM;
  if (chosen) return fs.existsSync(chosen) ? chosen : null;
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// What these tests need is installed before the suite runs (scripts/test
// runs scripts/setup --browser first); a test that finds it missing fails,
// saying so, rather than being skipped.
let playwright = null;
let httpServer = null;
try {
  playwright = await import('playwright-core');
  httpServer = (await import('http-server')).default;
} catch {
  throw new Error(
    'the browser tests cannot run: the npm packages are not installed ' +
      '(scripts/setup --browser installs them)');
}
const chromiumPath = findChromium();

const browserFlags = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// One executable run as a child, its output kept line by line with the time
// each line arrived.
class Child extends EventEmitter {
  constructor(name, file, args, env) {
    super();
    this.name = name;
    this.lines = { stdout: [], stderr: [] };
    this.process = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(this.process);
    this.ended = new Promise((resolve) => {
      this.process.once('error', (error) => resolve({ error }));
      this.process.once('exit', (code, signal) => resolve({ code, signal }));
    }).then((end) => {
      running.delete(this.process);
      this.exit = end;
      this.emit('line');
      return end;
    });
    for (const stream of ['stdout', 'stderr']) {
      readline.createInterface({ input: this.process[stream] }).on('line', (text) => {
        this.lines[stream].push({ at: performance.now(), text });
        this.emit('line');
      });
    }
  }

  // The first line of `stream` from `from` on that satisfies `wanted`.
  waitForLine(stream, wanted, ms, from = 0) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const found = this.lines[stream].slice(from).find((line) => wanted(line.text));
        if (found || this.exit) {
          clearTimeout(timer);
          this.off('line', look);
          if (found) resolve(found);
          else reject(new Error(`${this.name} ended (${JSON.stringify(this.exit)}) before the line came`));
        }
      };
      const timer = setTimeout(() => {
        this.off('line', look);
        reject(new Error(`no such line from ${this.name} within ${ms} ms:\n${this.text(stream)}`));
      }, ms);
      this.on('line', look);
      look();
    });
  }

  text(stream) {
    return this.lines[stream].map((line) => line.text).join('\n');
  }

  async stop() {
    if (!this.exit) this.process.kill('SIGKILL');
    await this.ended;
  }
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function sha256OfFile(file) {
  return sha256(fs.readFileSync(file));
}

// A request to the bridge as a script would send it: { status, headers, body }.
// The reply must be one that clients/bridge-client/bridge-api.yaml documents, or this fails.
export function bridgeRequest(port, { method = 'GET', route, headers = {} }) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: route, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks),
      }));
    });
    request.setTimeout(10000, () => request.destroy(new Error(`no answer to ${route}`)));
    request.on('error', reject);
    request.end();
  }).then(async (reply) => {
    const problems = await contractViolations({ method, path: route, ...reply });
    if (problems.length) throw new Error(`a reply the bridge's description does not allow:\n${problems.join('\n')}`);
    return reply;
  });
}

// GET /events as a page's EventSource reads it: `next` waits for the next
// event that satisfies `wanted`; `close` hangs up and fails on a head or an
// event that the bridge's description does not allow.
export function followEvents(port, { origin = pageOrigin, headers = {} } = {}) {
  const events = [];
  let raw = '';
  let pending = '';
  let head = null;
  let ended = false;
  const waiting = new Set();
  const look = () => {
    for (const waiter of waiting) waiter();
  };
  const request = http.request({
    host: '127.0.0.1', port, path: '/events', headers: { ...(origin ? { Origin: origin } : {}), ...headers },
  });
  const ready = new Promise((resolve, reject) => {
    request.on('response', (response) => {
      head = { status: response.statusCode, headers: response.headers };
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        raw += chunk;
        pending += chunk;
        for (let end = pending.indexOf('\n\n'); end >= 0; end = pending.indexOf('\n\n')) {
          const lines = pending.slice(0, end).split('\n');
          pending = pending.slice(end + 2);
          const event = lines.find((line) => line.startsWith('event: '))?.slice(7);
          const data = lines.find((line) => line.startsWith('data: '))?.slice(6);
          events.push(event ? { event, data: JSON.parse(data), at: performance.now() }
            : { comment: lines.join('\n'), at: performance.now() });
        }
        look();
      });
      response.on('close', () => {
        ended = true;
        look();
      });
      resolve(head);
    });
    request.on('error', (error) => {
      ended = true;
      look();
      reject(error);
    });
  });
  request.end();
  return {
    ready,
    events,
    next(wanted = () => true, ms = 20000, from = 0) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = events.slice(from).find((item) => item.event && wanted(item.data));
          if (found || ended) {
            clearTimeout(timer);
            waiting.delete(check);
            if (found) resolve(found);
            else reject(new Error('the event stream ended before the event came'));
          }
        };
        const timer = setTimeout(() => {
          waiting.delete(check);
          reject(new Error(`no such event within ${ms} ms`));
        }, ms);
        waiting.add(check);
        check();
      });
    },
    // Ends a stream that the bridge refused, whose body is no event stream.
    discard() {
      request.destroy();
    },
    async close() {
      request.destroy();
      if (!head) return;
      const problems = await contractViolations({
        method: 'GET', path: '/events', status: head.status, headers: head.headers,
        body: raw.slice(0, raw.length - pending.length),
      });
      if (problems.length) {
        throw new Error(`an event stream the bridge's description does not allow:\n${problems.join('\n')}`);
      }
    },
  };
}

// A GET to the bridge, with the page's Origin unless told otherwise.
export function bridgeGet(port, route, origin = pageOrigin) {
  return bridgeRequest(port, { route, headers: origin ? { Origin: origin } : {} });
}

export async function bridgeStatus(port) {
  return JSON.parse((await bridgeGet(port, '/status', null)).body);
}

// Calls `probe` until it returns something truthy; that value.
export async function eventually(probe, ms, what) {
  const deadline = performance.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (performance.now() > deadline) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export class Stage {
  constructor(label) {
    this.label = label;
    this.children = [];
    this.folders = [];
    this.servers = [];
    this.browsers = [];
    this.bridgePorts = new Set();
    this.checks = [];
    this.violations = [];
    this.logs = path.join(settings.output, label);
    fs.rmSync(this.logs, { recursive: true, force: true });
    fs.mkdirSync(this.logs, { recursive: true });
  }

  scratch(name) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), `vellastra-browser-${name}-`));
    this.folders.push(folder);
    return folder;
  }

  // The simulator with generated sessions of these sizes; `files` are what it
  // serves, copied out by the simulator itself before it listens.
  async startLogger({ sizes, seed = 1, rate, options = [] }) {
    const copy = path.join(this.scratch('served'), 'files');
    const args = ['--tcp-port', '0', '--udp-port', '0', '--sizes', sizes.join(','),
      '--seed', String(seed), '--copy-to', copy, ...options];
    if (rate) args.push('--rate', rate);
    const logger = new Child('vellastra-sim', settings.simulator, args, process.env);
    this.children.push(logger);
    const first = await logger.waitForLine('stdout', () => true, 20000);
    const ports = /^sim: tcp ([\d.]+):(\d+) udp [\d.]+:(\d+)$/.exec(first.text);
    if (!ports || ports[1] !== '127.0.0.1') throw new Error(`unexpected first line: ${first.text}`);
    logger.address = `${ports[1]}:${ports[2]}`;
    logger.udpPort = ports[3];
    logger.files = fs.readdirSync(copy).sort().map((name) => {
      const bytes = fs.readFileSync(path.join(copy, name));
      return { name, size: bytes.length, sha256: sha256(bytes) };
    });
    return logger;
  }

  // `vellastra --headless` on a free port, pointed at `logger`. A port that
  // someone else takes between the probe and the agent's bind is tried anew.
  async startAgent(logger, settingsToAdd = {}) {
    const env = { ...process.env };
    for (const name of Object.keys(env)) if (name.startsWith('KARTSYNC_')) delete env[name];
    Object.assign(env, {
      KARTSYNC_DEVICE: logger.address,
      KARTSYNC_KEEPALIVE_PORT: logger.udpPort,
      KARTSYNC_RETRY_DELAY_MS: '50',
      KARTSYNC_TIMEOUT_MS: '5000',
      HOME: this.scratch('home'),
      ...settingsToAdd,
    });
    for (let attempt = 1; ; ++attempt) {
      const port = await freeLoopbackPort();
      const agent = new Child('vellastra', settings.agent, ['--headless', '--port', String(port)], env);
      this.children.push(agent);
      const first = await agent.waitForLine('stdout', () => true, 20000);
      if (first.text === `ready: http://127.0.0.1:${port}`) {
        agent.port = port;
        this.bridgePorts.add(port);
        return agent;
      }
      await agent.stop();
      if (attempt === 3) throw new Error(`the agent did not start: ${first.text}\n${agent.text('stderr')}`);
    }
  }

  // The example page on a static file server at host:(free port).
  async startPage(host = '127.0.0.1') {
    const server = httpServer.createServer({ root: settings.site, cache: -1, showDir: 'false' });
    await new Promise((resolve, reject) => {
      server.server.once('error', reject);
      server.listen(0, host, resolve);
    });
    this.servers.push(server);
    return server.server.address().port;
  }

  async launchBrowser(extraFlags = []) {
    if (!chromiumPath) {
      throw new Error('Chromium was not found (scripts/setup --browser installs the chromium ' +
                      'package; VELLASTRA_CHROMIUM chooses another)');
    }
    const flags = [...browserFlags, ...extraFlags];
    if (process.getuid?.() === 0) flags.push('--no-sandbox');
    const browser = await playwright.chromium.launch({
      executablePath: chromiumPath, headless: true, args: flags, timeout: 30000,
    });
    this.browsers.push(browser);
    return browser;
  }

  // A browser context whose replies from any bridge on 127.0.0.1 are checked
  // against the bridge's description; close() fails on any that do not fit.
  async newContext(browser, viewport = { width: 1100, height: 700 }) {
    const context = await browser.newContext({ acceptDownloads: true, viewport });
    context.on('response', (response) => this.checks.push(this.checkBrowserReply(response)));
    return context;
  }

  async checkBrowserReply(response) {
    const url = new URL(response.url());
    if (url.hostname !== '127.0.0.1' || !this.bridgePorts.has(Number(url.port))) return;
    let body = '';
    // An event stream never ends while the page follows it: its head is checked.
    if (response.headers()['content-type'] !== 'text/event-stream') {
      try {
        body = await response.body();
      } catch {
        return;  // never arrived whole: the page went away, or the browser kept it from the page
      }
    }
    const problems = await contractViolations({
      method: response.request().method(), path: url.pathname + url.search, status: response.status(),
      headers: response.headers(), body,
    });
    this.violations.push(...problems);
  }

  screenshot(page, name) {
    return page.screenshot({ path: path.join(settings.output, `${name}.png`), fullPage: true });
  }

  async close() {
    // Waits for `promise` at most `ms`, whatever it ends with.
    const settled = (promise, ms) => {
      let timer;
      const limit = new Promise((resolve) => { timer = setTimeout(resolve, ms); });
      return Promise.race([promise.catch(() => {}), limit]).finally(() => clearTimeout(timer));
    };
    await settled(Promise.all(this.checks), 5000);
    for (const browser of this.browsers) await settled(browser.close(), 10000);
    for (const server of this.servers) {
      server.server.closeAllConnections();
      await settled(new Promise((resolve) => server.server.close(resolve)), 2000);
    }
    for (const child of this.children) {
      await child.stop();
      const file = `${child.name}-${child.process.pid}`;
      fs.writeFileSync(path.join(this.logs, `${file}.stderr.txt`), child.text('stderr'));
      fs.writeFileSync(path.join(this.logs, `${file}.stdout.txt`), child.text('stdout'));
    }
    for (const folder of this.folders) fs.rmSync(folder, { recursive: true, force: true });
    await Promise.all(this.checks);
    if (this.violations.length) {
      throw new Error(`replies the bridge's description does not allow:\n${this.violations.join('\n')}`);
    }
  }
}

// The page as the user opens it: http://<host>:<pagePort>/ talking to the agent.
export async function openPage(context, host, pagePort, agent) {
  const page = await context.newPage();
  await page.goto(`http://${host}:${pagePort}/?port=${agent.port}`);
  return page;
}

// The rows of the session table, cell texts by column.
export async function tableRows(page) {
  return page.$$eval('#sessions tbody tr', (rows) => rows.map((row) => {
    const [name, date, time, laps, best, track, size] = [...row.cells].map((td) => td.textContent);
    return { name, date, time, laps, best, track, size };
  }));
}

// Clicks Download on the row of `name` and returns the browser's download.
export async function downloadFromTable(page, name) {
  const offered = page.waitForEvent('download', { timeout: 60000 });
  await page.click(`#sessions tr[data-name="${name}"] button`);
  return offered;
}
