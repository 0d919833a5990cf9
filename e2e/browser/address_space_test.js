// The page as the real website is seen by the browser: from the internet,
// reaching into this computer. Chromium then asks the user for local network
// access; without it, or from an origin the agent refuses, the page must say
// what went wrong instead of failing silently.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  Stage, downloadFromTable, openPage, settings, sha256OfFile, tableRows,
} from './stage.js';

// Logger, agent and page server; the browser is the test's to launch.
async function stageFor(t, label) {
  const stage = new Stage(label);
  t.after(() => stage.close());
  const sim = await stage.startLogger({ sizes: ['40K', '120K'], seed: 21 });
  const agent = await stage.startAgent(sim);
  const pagePort = await stage.startPage();
  return { stage, sim, agent, pagePort };
}

// Chromium reaches localhost over ::1 as well as 127.0.0.1, so both are named.
function publicPageFlag(pagePort) {
  return `--ip-address-space-overrides=127.0.0.1:${pagePort}=public,[::1]:${pagePort}=public`;
}

async function problemOf(page) {
  await page.waitForSelector('#problem:not([hidden])', { timeout: 20000 });
  return page.$eval('#problem', (panel) => ({
    kind: panel.dataset.kind,
    title: document.getElementById('problem-title').textContent,
    advice: document.getElementById('problem-advice').textContent,
  }));
}

describe('the page seen from the internet', () => {
  test('with local network access granted, it lists and downloads', async (t) => {
    const { stage, sim, agent, pagePort } = await stageFor(t, 'public-granted');
    const browser = await stage.launchBrowser([publicPageFlag(pagePort)]);
    const context = await stage.newContext(browser);
    await context.grantPermissions(['local-network-access']);
    const page = await openPage(context, 'localhost', pagePort, agent);

    await page.waitForFunction(
      (n) => document.querySelectorAll('#sessions tbody tr').length === n, sim.files.length,
      { timeout: 20000 });
    assert.deepEqual((await tableRows(page)).map((row) => row.name), sim.files.map((f) => f.name));
    const download = await downloadFromTable(page, sim.files[1].name);
    assert.equal(sha256OfFile(await download.path()), sim.files[1].sha256);
  });

  test('without it, the page says the browser blocked the connection', async (t) => {
    const { stage, agent, pagePort } = await stageFor(t, 'public-denied');
    const browser = await stage.launchBrowser([publicPageFlag(pagePort)]);
    const page = await openPage(await stage.newContext(browser), 'localhost', pagePort, agent);

    const problem = await problemOf(page);
    assert.equal(problem.kind, 'blocked');
    assert.equal(problem.title, 'Your browser blocked this page from reaching Vellastra on this computer.');
    assert.match(problem.advice, /local network/);
    assert.equal(await page.isHidden('#list'), true);
    await stage.screenshot(page, 'permission-denied');
  });

  test('from an origin the agent refuses, the page cannot read the sessions', async (t) => {
    const { stage, agent, pagePort } = await stageFor(t, 'refused-origin');
    const browser = await stage.launchBrowser();
    const page = await openPage(await stage.newContext(browser), '127.0.0.1', pagePort, agent);

    const problem = await problemOf(page);
    assert.equal(problem.kind, 'refused-origin');
    assert.equal(problem.title, 'Vellastra is running, but it does not answer this page.');
    assert.equal(await page.textContent('#agent-line'), 'Vellastra is running, but it refuses this page.');
    // The advice names the address the page should have been opened at.
    assert.ok(problem.advice.includes(`open it as http://localhost:${pagePort}/`), problem.advice);
    await stage.screenshot(page, 'refused-origin');

    // The agent answers, but without the headers that let the page read it.
    const read = await page.evaluate(async (port) => {
      try {
        await fetch(`http://127.0.0.1:${port}/sessions`);
        return 'read';
      } catch (error) {
        return error.name;
      }
    }, agent.port);
    assert.equal(read, 'TypeError');
    // The refusals of one origin are logged once a minute: the page's first
    // request has the line, the fetch above is counted with it.
    const origin = `http://127.0.0.1:${pagePort}`;
    await agent.waitForLine('stderr',
      (line) => line.endsWith(` from ${origin}: not ${settings.siteHost}`), 5000);
  });

  test('with nothing listening, the page says Vellastra is not running', async (t) => {
    const stage = new Stage('not-running');
    t.after(() => stage.close());
    const pagePort = await stage.startPage();
    const browser = await stage.launchBrowser();
    // A port the agent had and gave up: nothing listens there now.
    const sim = await stage.startLogger({ sizes: ['40K'], seed: 22 });
    const agent = await stage.startAgent(sim);
    await agent.stop();
    const page = await openPage(await stage.newContext(browser), 'localhost', pagePort, agent);

    const problem = await problemOf(page);
    assert.equal(problem.kind, 'not-running');
    assert.equal(problem.title, 'Vellastra is not running on this computer.');
    assert.equal(await page.textContent('#agent-line'), 'Vellastra did not answer.');
    await stage.screenshot(page, 'not-running');
  });
  // What a page can read of the permission, and whether it reaches the agent,
  // in each case; docs/bridge-api.md gives the same table. On localhost every
  // name reads "prompt" though no prompt ever comes, so the page may not take
  // "prompt" to mean that the browser will ask.
  test('the permission as a page reads it, from localhost and from the internet', async (t) => {
    const { stage, agent, pagePort } = await stageFor(t, 'permission-states');
    const names = ['loopback-network', 'local-network-access', 'local-network'];
    // [case, public, granted, states of the three names, the page reaches the agent]
    const cases = [
      ['localhost, for development', false, false, ['prompt', 'prompt', 'prompt'], true],
      ['a public site, allowed', true, true, ['granted', 'granted', 'granted'], true],
      ['a public site, not allowed', true, false, ['denied', 'denied', 'prompt'], false],
    ];
    for (const [what, isPublic, granted, states, reaches] of cases) {
      const browser = await stage.launchBrowser(isPublic ? [publicPageFlag(pagePort)] : []);
      const context = await stage.newContext(browser);
      if (granted) await context.grantPermissions(['local-network-access']);
      const page = await openPage(context, 'localhost', pagePort, agent);
      const seen = await page.evaluate(async ({ port, permissionNames }) => {
        const read = [];
        for (const name of permissionNames) {
          try {
            read.push((await navigator.permissions.query(/** @type {any} */ ({ name }))).state);
          } catch {
            read.push('unknown');
          }
        }
        const reached = await fetch(`http://127.0.0.1:${port}/status`).then(() => true, () => false);
        return { read, reached, notice: !document.getElementById('notice').hidden };
      }, { port: agent.port, permissionNames: names });
      assert.deepEqual(seen.read, states, what);
      assert.equal(seen.reached, reaches, what);
      assert.equal(seen.notice, false, `${what}: no "your browser will ask" on an http page`);
      await context.close();
    }
  });
});
