// The example page as a person sees it: on a phone and on a desktop, and in
// every error the bridge can answer a download with. The error replies are
// the examples of clients/bridge-client/bridge-api.yaml, served in place of the agent's, so
// each kind shows up without having to break a logger; screenshots of every
// state are left in the browser-output folder.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { descriptionFile } from './contract.js';
import { Stage, downloadFromTable, openPage, sha256OfFile } from './stage.js';

async function stageWithAgent(t, label, logger, agentSettings = {}) {
  const stage = new Stage(label);
  t.after(() => stage.close());
  const sim = await stage.startLogger(logger);
  const agent = await stage.startAgent(sim, agentSettings);
  const pagePort = await stage.startPage();
  const browser = await stage.launchBrowser();
  return { stage, sim, agent, pagePort, browser };
}

async function waitForTable(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#sessions tbody tr').length === n, count, { timeout: 20000 });
}

// What overflows the viewport sideways: the page itself, or a Download button.
async function sidewaysProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) {
      problems.push(`the page is ${document.documentElement.scrollWidth} px wide in ${width} px`);
    }
    for (const button of document.querySelectorAll('#sessions button')) {
      const box = button.getBoundingClientRect();
      if (box.left < 0 || box.right > width || box.width === 0) {
        problems.push(`${button.getAttribute('aria-label')}: ${box.left}..${box.right} of ${width}`);
      }
    }
    return problems;
  });
}

// The look of every control; they must all be alike.
async function controlStyles(page) {
  return page.$$eval('button, a[href], input, select', (controls) => controls.map((control) => {
    const style = getComputedStyle(control);
    return {
      id: control.id || control.getAttribute('aria-label') || control.textContent,
      className: control.className,
      look: ['font-size', 'font-family', 'padding-top', 'padding-left', 'border-top-left-radius',
        'border-top-width', 'border-top-color', 'background-color', 'color', 'text-decoration-line']
        .map((name) => style.getPropertyValue(name)).join(' | '),
    };
  }));
}

function loadExamples() {
  return import('yaml').then(({ parse }) => parse(fs.readFileSync(descriptionFile, 'utf8')).components.examples);
}

describe('the example page at every width and in every state', () => {
  test('from 360 px up nothing scrolls sideways and every Download button is on screen', async (t) => {
    const { stage, sim, agent, pagePort, browser } = await stageWithAgent(t, 'widths',
      { sizes: ['20K', '300K', '1536K', '64K'], seed: 41 });
    for (const width of [360, 1280]) {
      const context = await stage.newContext(browser, { width, height: 800 });
      const page = await openPage(context, 'localhost', pagePort, agent);
      await waitForTable(page, sim.files.length);
      assert.deepEqual(await sidewaysProblems(page), [], `at ${width} px`);
      await stage.screenshot(page, `found-${width}px`);

      const download = await downloadFromTable(page, sim.files[0].name);
      await download.path();
      await page.waitForSelector('#result:not([hidden])');
      assert.deepEqual(await sidewaysProblems(page), [], `at ${width} px, after a download`);
      const styles = await controlStyles(page);
      assert.ok(styles.every((control) => control.className === 'button'), JSON.stringify(styles));
      assert.equal(new Set(styles.map((control) => control.look)).size, 1, JSON.stringify(styles, null, 1));
      await stage.screenshot(page, `downloaded-${width}px`);
      await context.close();
    }
  });

  test('each error of a download reads as words for people, the protocol behind "Details"', async (t) => {
    const { stage, sim, agent, pagePort, browser } = await stageWithAgent(t, 'error-states',
      { sizes: ['40K'], seed: 42 });
    const examples = await loadExamples();
    const [file] = sim.files;
    // [code, status, example of clients/bridge-client/bridge-api.yaml, the
    // advice opens with the title's sentence in other words]
    const cases = [
      ['unreachable', 502, 'unreachable', false],
      ['stalled', 502, 'stalled', true],
      ['dropped', 502, 'dropped', true],
      ['unexpected-reply', 502, 'unexpectedReply', true],
      ['cancelled', 502, 'cancelled', false],
      ['name-too-long', 502, 'nameTooLong', true],
      ['not-found', 404, 'sessionNotFound', false],
      ['bad-name', 400, 'badName', false],
      ['busy', 503, 'busy', false],
      ['internal', 500, 'internal', false],
    ];
    // kartsync serve names its commands in the advice, between backticks.
    const commands = { ...examples.unexpectedReply.value,
      advice: 'The MyChron answered in a way this helper does not recognise. At the car, run ' +
        '`kartsync diagnose` and send the report it saves; `kartsync diagnose --json` gives it as JSON.' };
    const context = await stage.newContext(browser, { width: 360, height: 800 });
    const page = await openPage(context, 'localhost', pagePort, agent);
    await waitForTable(page, 1);
    for (const [code, status, example, echoed] of [...cases, ['unexpected-reply', 502, commands, true]]) {
      const body = typeof example === 'string' ? examples[example].value : example;
      assert.equal(body.error, code);
      await page.route(`http://127.0.0.1:${agent.port}/sessions/*`, (route) => route.fulfill({
        status, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body),
        headers: {
          'Access-Control-Allow-Origin': new URL(page.url()).origin, 'Cache-Control': 'no-store',
          ...(status === 503 ? { 'Retry-After': '2' } : {}),
        },
      }));
      await page.click(`#sessions tr[data-name="${file.name}"] button`);
      await page.waitForSelector('#download[data-state="failed"]', { timeout: 20000 });
      const shown = await page.$eval('#problem', (panel) => ({
        kind: panel.dataset.kind,
        hidden: panel.hidden,
        title: document.getElementById('problem-title').textContent,
        advice: document.getElementById('problem-advice').textContent,
        commands: [...document.querySelectorAll('#problem-advice code')].map((code) => code.textContent),
        detail: document.getElementById('problem-detail').textContent,
        open: document.getElementById('problem-details').open,
      }));
      assert.equal(shown.kind, code);
      assert.equal(shown.hidden, false, code);
      assert.ok(shown.title && shown.title !== body.message, `${code}: ${shown.title}`);
      if (body.advice) {
        // The sentence that says the title again is shown once, and commands as code.
        const advice = echoed ? body.advice.slice(body.advice.indexOf('. ') + 2) : body.advice;
        assert.equal(shown.advice, advice.replaceAll('`', ''), code);
        assert.deepEqual(shown.commands, [...advice.matchAll(/`([^`]*)`/g)].map((match) => match[1]), code);
      } else {
        assert.ok(shown.advice, `${code} has advice`);
      }
      assert.equal(shown.open, false, code);
      assert.ok(shown.detail.includes(body.message) && shown.detail.includes(String(status)), shown.detail);
      assert.equal(await page.isVisible('#problem-detail'), false, code);
      assert.deepEqual(await sidewaysProblems(page), [], code);
      await stage.screenshot(page, `error-${code}`);
      await page.unroute(`http://127.0.0.1:${agent.port}/sessions/*`);
    }

    // Opened, the details show the agent's own words.
    await page.click('#problem-details summary');
    assert.equal(await page.isVisible('#problem-detail'), true);
    await stage.screenshot(page, 'error-details-open');
  });

  test('a download can be cancelled from the page', async (t) => {
    const { stage, sim, agent, pagePort, browser } = await stageWithAgent(t, 'cancel',
      { sizes: ['2M'], seed: 43, rate: '256K' });
    const page = await openPage(await stage.newContext(browser), 'localhost', pagePort, agent);
    const [file] = sim.files;
    await waitForTable(page, 1);
    await page.click(`#sessions tr[data-name="${file.name}"] button`);
    await page.waitForFunction(() => document.getElementById('progress').value > 0, null, { timeout: 20000 });
    await stage.screenshot(page, 'downloading');
    await page.click('#cancel');
    await page.waitForSelector('#download[data-state="cancelled"]', { timeout: 10000 });
    assert.equal(await page.isHidden('#problem'), true);
    await agent.waitForLine('stderr',
      (line) => line.endsWith(`the page stopped waiting for ${file.name}; stopping the download`), 5000);
    await stage.screenshot(page, 'download-cancelled');
  });

  test('a download asked for while the logger is busy waits for it, then comes', async (t) => {
    // The logger is held still (SIGSTOP) while the second page asks, so that
    // the first download cannot end before the second page shows that it
    // waits, however slow the machine; the agent must not give up on the
    // held logger meanwhile.
    const { stage, sim, agent, pagePort, browser } = await stageWithAgent(t, 'waiting',
      { sizes: ['480K', '40K'], seed: 44, rate: '160K' }, { KARTSYNC_TIMEOUT_MS: '60000' });
    const [first, second] = sim.files;
    const pages = [];
    for (let i = 0; i < 2; ++i) {
      const page = await openPage(await stage.newContext(browser, { width: 360, height: 800 }),
        'localhost', pagePort, agent);
      await waitForTable(page, 2);
      pages.push(page);
    }
    const firstDone = downloadFromTable(pages[0], first.name);
    await pages[0].waitForFunction(() => document.getElementById('progress').value > 0, null, { timeout: 20000 });
    sim.process.kill('SIGSTOP');
    const secondDone = downloadFromTable(pages[1], second.name);
    await pages[1].waitForFunction(
      (name) => document.getElementById('progress-line').textContent ===
        `Waiting for the logger: Vellastra is downloading ${name} first…`, first.name, { timeout: 10000 });
    await stage.screenshot(pages[1], 'waiting-for-logger');
    sim.process.kill('SIGCONT');
    const [one, two] = await Promise.all([firstDone, secondDone]);
    assert.equal(sha256OfFile(await one.path()), first.sha256);
    assert.equal(sha256OfFile(await two.path()), second.sha256);
  });
});
