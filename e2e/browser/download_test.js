// The example page against the real agent and our simulated logger, in
// headless Chromium: the list, a download, its progress, a page that goes
// away in the middle of one or aborts it, and the client's view of its own
// download's retries.

import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  Stage, bridgeGet, bridgeStatus, downloadFromTable, eventually, openPage, sha256OfFile, tableRows,
} from './stage.js';

// Starts logger, agent, page server and browser; the test's page is open.
async function stageWithPage(t, label, logger) {
  const stage = new Stage(label);
  t.after(() => stage.close());
  const sim = await stage.startLogger(logger);
  const agent = await stage.startAgent(sim);
  const pagePort = await stage.startPage();
  const context = await stage.newContext(await stage.launchBrowser());
  const page = await openPage(context, 'localhost', pagePort, agent);
  return { stage, sim, agent, page };
}

async function waitForTable(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#sessions tbody tr').length === n, count, { timeout: 20000 });
}

describe('the example page', () => {
  test('lists exactly the logger\'s sessions and downloads one byte for byte', async (t) => {
    // Sizes whose human form is known: 20 KB, 300 KB, 1.5 MB.
    const { stage, sim, agent, page } = await stageWithPage(t, 'list-and-download',
      { sizes: ['20K', '300K', '1536K'], seed: 11 });
    await waitForTable(page, sim.files.length);
    assert.match(await page.textContent('#logger-line'), /^MyChron 5S found at 127\.0\.0\.1\.$/);

    const rows = await tableRows(page);
    assert.deepEqual(rows.map((row) => [row.name, row.size]),
      [['a_0001.xrz', '20 KB'], ['a_0002.xrz', '300 KB'], ['a_0003.xrz', '1.5 MB']]);
    assert.deepEqual(rows.map((row) => row.name), sim.files.map((file) => file.name));
    // The other columns show what the logger's list says of each session.
    const listed = JSON.parse((await bridgeGet(agent.port, '/sessions')).body).sessions;
    rows.forEach((row, i) => {
      const session = listed[i];
      assert.deepEqual([row.date, row.time, row.laps, row.track],
        [session.date, session.time, String(session.laps), session.track], row.name);
      assert.equal(row.best, `${session.bestLap} (lap ${session.bestLapNumber})`, row.name);
    });
    await stage.screenshot(page, 'session-table');

    const wanted = sim.files[2];
    const download = await downloadFromTable(page, wanted.name);
    assert.equal(download.suggestedFilename(), wanted.name);
    const saved = path.join(stage.logs, wanted.name);
    await download.saveAs(saved);
    assert.equal(sha256OfFile(saved), wanted.sha256);

    // Both headers reached the page's script.
    const result = await page.$eval('#result', (element) => ({ ...element.dataset }));
    assert.deepEqual(result, {
      fileName: wanted.name,
      session: wanted.name,
      disposition: `attachment; filename="${wanted.name}"`,
      bytes: String(wanted.size),
    });
    assert.equal(await page.getAttribute('#download', 'data-state'), 'done');
    await stage.screenshot(page, 'download-finished');
  });

  test('the progress bar moves while /status shows the transfer growing', async (t) => {
    // About three seconds at the logger's pace.
    const { stage, sim, agent, page } = await stageWithPage(t, 'progress',
      { sizes: ['480K'], seed: 12, rate: '160K' });
    const [file] = sim.files;
    await waitForTable(page, 1);

    const bars = [];
    const transfers = [];
    let finished = false;
    let pictured = false;
    const watch = (async () => {
      while (!finished) {
        const [bar, status] = await Promise.all([
          page.$eval('#progress', (p) => ({ value: p.value, max: p.max,
            line: document.getElementById('progress-line').textContent })),
          bridgeStatus(agent.port),
        ]);
        bars.push(bar);
        if (status.busy && status.transfer) transfers.push(status.transfer);
        if (!pictured && bar.value > bar.max / 3) {
          pictured = true;
          await stage.screenshot(page, 'download-progress');
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })();
    try {
      const download = await downloadFromTable(page, file.name);
      assert.equal(sha256OfFile(await download.path()), file.sha256);
    } finally {
      finished = true;
      await watch;
    }

    const received = transfers.map((transfer) => transfer.received);
    assert.ok(new Set(received).size >= 3, `transfer samples: ${JSON.stringify(transfers)}`);
    assert.deepEqual(received, [...received].sort((a, b) => a - b));
    assert.ok(transfers.every((transfer) => transfer.name === file.name));
    assert.equal(transfers.at(-1).total, file.size);

    const moving = bars.filter((bar) => bar.max === file.size && bar.value > 0 && bar.value < bar.max);
    assert.ok(new Set(moving.map((bar) => bar.value)).size >= 3, `bar samples: ${JSON.stringify(bars)}`);
    assert.ok(moving.some((bar) => / of 480 KB from the logger · about \d+ s left$/.test(bar.line)),
      `progress lines: ${JSON.stringify(moving.map((bar) => bar.line))}`);
    const after = await bridgeStatus(agent.port);
    assert.equal(after.busy, false);
    assert.equal(after.transfer, undefined);
  });

  test('a logger error reaches the person as its message and advice', async (t) => {
    // One attempt only, and the file's first reply spoiled: the download fails.
    const stage = new Stage('logger-error');
    t.after(() => stage.close());
    const sim = await stage.startLogger({ sizes: ['40K'], seed: 14,
      options: ['--bad-checksum-once', '--fault-reply', 'header'] });
    const agent = await stage.startAgent(sim, { KARTSYNC_ATTEMPTS: '1' });
    const pagePort = await stage.startPage();
    const page = await openPage(await stage.newContext(await stage.launchBrowser()), 'localhost',
      pagePort, agent);
    const [file] = sim.files;
    await waitForTable(page, 1);
    await page.click(`#sessions tr[data-name="${file.name}"] button`);

    await page.waitForSelector('#problem:not([hidden])', { timeout: 20000 });
    const shown = await page.$eval('#problem', (panel) => ({
      kind: panel.dataset.kind,
      title: document.getElementById('problem-title').textContent,
      advice: document.getElementById('problem-advice').textContent,
      detail: document.getElementById('problem-detail').textContent,
    }));
    // The agent's message, which it also logged with its answer, is the
    // detail; the person reads words chosen for the code, and the advice.
    const logged = await agent.waitForLine('stderr',
      (line) => line.includes(`GET /sessions/${file.name} (`) && line.includes(') -> 502: '), 5000);
    // The code is the logger error's (the spoiled reply's, or a refused connect's
    // when the simulator had not yet seen the list's connection close).
    assert.match(shown.kind, /^[a-z-]+$/);
    assert.notEqual(shown.kind, 'http');
    assert.equal(shown.detail, `HTTP 502, error "${shown.kind}": ${logged.text.split(') -> 502: ')[1]}`);
    assert.ok(!shown.title.includes('STNC') && !shown.advice.includes('STNC'), shown.title);
    assert.match(shown.advice, /\.$/);
    assert.equal(await page.textContent('#download-title'), `${file.name} did not download`);
    await stage.screenshot(page, 'logger-error');
  });

  test('closing the page mid-download stops the logger transfer', async (t) => {
    // Sixteen seconds at this pace: far longer than the test waits.
    const { sim, agent, page } = await stageWithPage(t, 'close-mid-download',
      { sizes: ['2M'], seed: 13, rate: '128K' });
    const [file] = sim.files;
    await waitForTable(page, 1);
    await page.click(`#sessions tr[data-name="${file.name}"] button`);
    await eventually(async () => (await bridgeStatus(agent.port)).transfer?.received > 64 * 1024,
      20000, 'the transfer got going');

    const dataRequests = () => sim.lines.stderr.filter((line) => / data \S+ @\d+/.test(line.text));
    await page.close();
    const closed = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const last = dataRequests().at(-1);
    assert.ok(last.at - closed < 1000,
      `a data request came ${Math.round(last.at - closed)} ms after the page closed`);

    await eventually(async () => (await bridgeStatus(agent.port)).busy === false, 5000, 'not busy');
    await agent.waitForLine('stderr',
      (line) => line.endsWith(`the page stopped waiting for ${file.name}; stopping the download`), 5000);
    await agent.waitForLine('stderr',
      (line) => line.endsWith(`GET /sessions/${file.name} (${new URL(page.url()).origin}): ` +
        'the page went away before it arrived'), 5000);
  });
  test('an abort from the page is over in the next /status within 100 ms', async (t) => {
    // At the pace of a poor Wi-Fi link the client mostly waits for bytes,
    // which is where a stop used to be seen late.
    const { sim, agent, page } = await stageWithPage(t, 'abort-to-status',
      { sizes: ['2M'], seed: 14, rate: '8K' });
    const [file] = sim.files;
    await waitForTable(page, 1);
    await page.click(`#sessions tr[data-name="${file.name}"] button`);
    await eventually(async () => (await bridgeStatus(agent.port)).transfer?.received > 4 * 1024,
      20000, 'the transfer got going');
    // The Cancel button is the page's AbortController; the time runs from its
    // abort to the first /status without the transfer, all in the page.
    const seen = await page.evaluate(async (port) => {
      const statuses = [];
      document.getElementById('cancel').click();
      const aborted = performance.now();
      for (;;) {
        const status = await (await fetch(`http://127.0.0.1:${port}/status`, { cache: 'no-store' })).json();
        statuses.push(status);
        if (!status.transfer || performance.now() - aborted > 5000) {
          return { ms: performance.now() - aborted, statuses };
        }
      }
    }, agent.port);
    const last = seen.statuses.at(-1);
    assert.equal(last.transfer, undefined, 'the transfer ended');
    assert.ok(seen.ms < 100, `the transfer stood in /status ${Math.round(seen.ms)} ms after the abort`);
    t.diagnostic(`the transfer was gone from /status ${Math.round(seen.ms)} ms after the abort`);
    await eventually(async () => {
      const status = await bridgeStatus(agent.port);
      seen.statuses.push(status);
      return status.busy === false;
    }, 5000, 'not busy');
    for (const status of seen.statuses) {
      assert.ok(status.busy || status.device.keepalive !== 'in-use', JSON.stringify(status));
      assert.equal(status.work !== undefined, status.busy, JSON.stringify(status));
    }
  });
  // The page's own download, retrying against a logger that is not there:
  // each retry reaches it as its own work, never as another's. [case, the
  // page has EventSource]
  for (const [what, withEvents] of [['from /events', true], ['polling /status without EventSource', false]]) {
    test(`a download sees its own retries, ${what}, and is never told to wait`, async (t) => {
      const stage = new Stage(`own-retries-${withEvents ? 'events' : 'polling'}`);
      t.after(() => stage.close());
      const sim = await stage.startLogger({ sizes: ['40K'], seed: 15 });
      const agent = await stage.startAgent(sim, {
        KARTSYNC_DEVICE: '127.0.0.1:1', KARTSYNC_ATTEMPTS: '4', KARTSYNC_RETRY_DELAY_MS: '400',
      });
      const pagePort = await stage.startPage();
      // A page of the site without the example page's own requests.
      const page = await (await stage.newContext(await stage.launchBrowser())).newPage();
      await page.goto(`http://localhost:${pagePort}/style.css`);
      const seen = await page.evaluate(async ({ port, name, events }) => {
        if (!events) delete window.EventSource;
        const { BridgeClient } = await import('/bridge_client.js');
        const works = [];
        let waited = 0;
        const error = await new BridgeClient(port).download(name, {
          onWork: (work) => works.push(work), onWaiting: () => ++waited, pollMs: 100,
        }).then(() => null, (failure) => failure.code);
        return { works, waited, error };
      }, { port: agent.port, name: sim.files[0].name, events: withEvents });
      assert.equal(seen.error, 'unreachable');
      assert.equal(seen.waited, 0, 'onWaiting for the page\'s own work');
      assert.ok(seen.works.every((work) => work.kind === 'download' && (!work.phase || work.attempts === 4)),
        JSON.stringify(seen.works));
      const retries = seen.works.filter((work) => work.phase === 'waiting-to-retry');
      assert.ok(retries.length > 0, JSON.stringify(seen.works));
      assert.ok(retries.every((work) => work.attempt >= 2 && work.retryIn >= 0 && work.retryIn <= 1.2),
        JSON.stringify(retries));
    });
  }
});
