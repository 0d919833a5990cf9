// The download page: finds Vellastra and the logger, lists the sessions and
// downloads one with a progress bar. Open it as index.html?port=N to talk to
// a bridge on another port than 47815.

import {
  BridgeClient, BridgeUnreachable, codeSpans, defaultBridgePort, explain, humanBytes,
  localNetworkAccess, supportedApi,
} from './bridge_client.js';

/** @typedef {import('./bridge_client.js').StatusBody} StatusBody */
/** @typedef {import('./bridge_client.js').SessionInfo} SessionInfo */
/** @typedef {import('./bridge_client.js').DeviceSighting} DeviceSighting */
/** @typedef {import('./bridge_client.js').DownloadResult} DownloadResult */
/** @typedef {import('./bridge_client.js').LoggerWork} LoggerWork */

const idlePollMs = 3000;

const port = Number(new URLSearchParams(location.search).get('port')) || defaultBridgePort;
const client = new BridgeClient(port);

/**
 * The element of that id, of that type.
 * @template {HTMLElement} T
 * @param {string} id
 * @param {{new (): T, prototype: T}} type
 * @returns {T}
 */
function element(id, type) {
  const found = document.getElementById(id);
  if (!(found instanceof type)) throw new Error(`#${id} is missing`);
  return found;
}
/** @param {string} id */
const $ = (id) => element(id, HTMLElement);
const progressBar = element('progress', HTMLProgressElement);
const saveLink = element('save', HTMLAnchorElement);
const reloadButton = element('reload', HTMLButtonElement);
const cancelButton = element('cancel', HTMLButtonElement);
const table = element('sessions', HTMLTableElement);

let listed = false;
let listing = false;
let downloading = false;
/** @type {string | null} */
let savedUrl = null;
/** @type {AbortController | null} */
let running = null;

// --- what Vellastra and the logger are doing ---------------------------------

/** @param {DeviceSighting} device */
function modelName(device) {
  if (device.keepalive === 'answering') return 'MyChron 5S';
  if (device.greeted) return 'MyChron 5';
  return 'MyChron';
}

/** @param {StatusBody} status */
function showStatus(status) {
  $('agent-line').textContent = `Vellastra ${status.version} is running on this computer.`;
  if (status.api > supportedApi) {
    $('agent-line').textContent += ' It is newer than this page; reload the page if something looks wrong.';
  }
  const device = status.device;
  const logger = $('logger-line');
  logger.className = device.found ? 'found' : 'quiet';
  if (status.busy && status.transfer && !downloading) {
    logger.textContent = `Vellastra is busy: downloading ${status.transfer.name}.`;
  } else if (device.keepalive === 'in-use') {
    logger.textContent = `MyChron found at ${device.address} (in use right now).`;
  } else if (device.found) {
    logger.textContent = `${modelName(device)} found at ${device.address}.`;
  } else {
    logger.textContent = `No MyChron found at ${device.address}. Switch the logger's Wi-Fi on and join its network.`;
  }
  document.body.dataset.logger = device.found ? 'found' : 'missing';
}

// Each status as it comes, while no download of this page's runs: the
// download follows its own.
/** @param {StatusBody} status */
function statusCame(status) {
  if (downloading) return;
  $('notice').hidden = true;
  clearConnectionProblem();
  showStatus(status);
  if (status.device.found && !listed && !listing) void listSessions();
}

async function check() {
  try {
    statusCame(await client.status());
  } catch (error) {
    showProblem(error);
  }
}

// --- the session table -------------------------------------------------------

/**
 * @param {HTMLTableRowElement} row
 * @param {string} label
 * @param {string | number | undefined} text
 * @param {string} [className]
 */
function cell(row, label, text, className) {
  const td = row.insertCell();
  td.textContent = text === undefined ? '–' : String(text);
  td.dataset.label = label;
  if (className) td.className = className;
  return td;
}

/** @param {SessionInfo[]} sessions */
function showSessions(sessions) {
  const body = table.tBodies[0];
  body.replaceChildren();
  for (const session of sessions) {
    const row = body.insertRow();
    row.dataset.name = session.name;
    cell(row, 'Session', session.name, 'name');
    cell(row, 'Date', session.date);
    cell(row, 'Time', session.time);
    cell(row, 'Laps', session.laps, 'number');
    const best = session.bestLap && session.bestLapNumber !== undefined
      ? `${session.bestLap} (lap ${session.bestLapNumber})` : session.bestLap;
    cell(row, 'Best lap', best);
    cell(row, 'Track', session.track);
    cell(row, 'Size', session.bytes === undefined ? undefined : humanBytes(session.bytes), 'number');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button';
    button.textContent = 'Download';
    button.setAttribute('aria-label', `Download ${session.name}`);
    button.addEventListener('click', () => download(session.name));
    const action = row.insertCell();
    action.className = 'action';
    action.append(button);
  }
  $('empty').hidden = sessions.length > 0;
  $('list').hidden = false;
}

async function listSessions() {
  reloadButton.disabled = true;
  listing = true;
  try {
    showSessions(await client.sessions({ onBusy: showBusyRetry }));
    listed = true;
    clearProblem();
  } catch (error) {
    showProblem(error);
  } finally {
    listing = false;
    reloadButton.disabled = downloading;
  }
}

/** @param {boolean} enabled */
function setButtonsEnabled(enabled) {
  for (const button of document.querySelectorAll('#sessions button, #reload')) {
    if (button instanceof HTMLButtonElement) button.disabled = !enabled;
  }
}

function showBusyRetry() {
  $('progress-line').textContent = 'Vellastra is busy with the MyChron; asking again…';
}

// --- one download ------------------------------------------------------------

// Time left from the bytes that came since the first sample.
class ProgressMeter {
  constructor() {
    /** @type {{at: number, received: number} | null} */
    this.first = null;
  }

  /** @param {number} received @param {number} total @returns {number | null} seconds left */
  sample(received, total) {
    const now = performance.now();
    if (!this.first || received < this.first.received) this.first = { at: now, received };
    const seconds = (now - this.first.at) / 1000;
    const rate = seconds >= 0.5 ? (received - this.first.received) / seconds : 0;
    if (!(total > received) || rate <= 0) return null;
    return (total - received) / rate;
  }
}

/** @param {number | null} seconds */
function timeLeftText(seconds) {
  if (seconds === null) return '';
  if (seconds < 60) return ` · about ${Math.max(1, Math.round(seconds))} s left`;
  return ` · about ${Math.round(seconds / 60)} min left`;
}

/** @param {ProgressMeter} meter @param {{received: number, total: number}} sample */
function showProgress(meter, { received, total }) {
  if (total > 0) {
    progressBar.max = total;
    progressBar.value = Math.min(received, total);
  } else {
    progressBar.removeAttribute('value');  // an unknown size: the bar only shows activity
  }
  const of = total > 0 ? ` of ${humanBytes(total)}` : '';
  $('progress-line').textContent =
    `${humanBytes(received)}${of} from the logger${timeLeftText(meter.sample(received, total))}`;
}

// Before the first bytes: where Vellastra stands with the logger.
/** @param {LoggerWork} work */
function showWork(work) {
  const attempt = work.attempt && work.attempts ? ` (attempt ${work.attempt} of ${work.attempts})` : '';
  if (work.phase === 'waiting-to-retry') {
    const wait = work.retryIn === undefined ? '' : ` in ${Math.max(1, Math.round(work.retryIn))} s`;
    $('progress-line').textContent = `The logger did not answer; trying again${wait}${attempt}…`;
  } else if (work.phase === 'connecting' && (work.attempt ?? 1) > 1) {
    $('progress-line').textContent = `Connecting to the logger${attempt}…`;
  }
}

/** @param {DownloadResult} result */
function offer(result) {
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = URL.createObjectURL(result.blob);
  saveLink.href = savedUrl;
  saveLink.download = result.fileName;
  const shown = $('result');
  shown.dataset.fileName = result.fileName;
  shown.dataset.session = result.session ?? '';
  shown.dataset.disposition = result.disposition ?? '';
  shown.dataset.bytes = String(result.blob.size);
  $('result-line').textContent = `${result.fileName} (${humanBytes(result.blob.size)}) went to your downloads.`;
  shown.hidden = false;
  saveLink.click();  // hands the file to the browser's downloads at once
}

/** @param {string} name */
async function download(name) {
  downloading = true;
  running = new AbortController();
  setButtonsEnabled(false);
  clearProblem();
  const meter = new ProgressMeter();
  const panel = $('download');
  panel.dataset.state = 'running';
  panel.hidden = false;
  $('result').hidden = true;
  $('download-title').textContent = `Downloading ${name}`;
  progressBar.value = 0;
  progressBar.hidden = false;
  cancelButton.hidden = false;
  $('progress-line').textContent = 'Asking the logger for the file…';
  panel.scrollIntoView({ block: 'nearest' });
  try {
    const result = await client.download(name, {
      onProgress: (sample) => showProgress(meter, sample),
      onWaiting: (status) => {
        $('progress-line').textContent = status.transfer
          ? `Waiting for the logger: Vellastra is downloading ${status.transfer.name} first…`
          : 'Waiting for the logger: Vellastra is busy with it…';
      },
      onWork: showWork,
      onBusy: showBusyRetry,
      signal: running.signal,
    });
    progressBar.max = result.blob.size || 1;
    progressBar.value = result.blob.size || 1;
    $('download-title').textContent = `Downloaded ${result.fileName}`;
    $('progress-line').textContent = `${humanBytes(result.blob.size)} received.`;
    offer(result);
    panel.dataset.state = 'done';
  } catch (error) {
    progressBar.hidden = true;
    if (running.signal.aborted) {
      $('download-title').textContent = `${name}: download cancelled`;
      $('progress-line').textContent = 'Vellastra stopped reading it from the logger.';
      panel.dataset.state = 'cancelled';
    } else {
      $('download-title').textContent = `${name} did not download`;
      $('progress-line').textContent = '';
      panel.dataset.state = 'failed';
      showProblem(error);
    }
  } finally {
    cancelButton.hidden = true;
    running = null;
    downloading = false;
    setButtonsEnabled(true);
  }
}

// --- problems, as a person wants to read them --------------------------------

/** @param {unknown} error */
function showProblem(error) {
  const text = explain(error);
  $('notice').hidden = true;
  if (error instanceof BridgeUnreachable) {
    $('agent-line').textContent = {
      'refused-origin': 'Vellastra is running, but it refuses this page.',
      blocked: 'The browser kept this page from reaching Vellastra.',
      'not-running': 'Vellastra did not answer.',
    }[error.reason];
    if (error.reason === 'refused-origin' && location.protocol === 'http:' && location.hostname !== 'localhost') {
      text.advice += ` For a page on this computer, open it as http://localhost:${location.port || 80}` +
        `${location.pathname}${location.search}.`;
    }
  }
  const panel = $('problem');
  panel.dataset.kind = text.kind;
  $('problem-title').textContent = text.title;
  $('problem-advice').replaceChildren(...codeSpans(text.advice).map(adviceNode));
  $('problem-detail').textContent = text.detail;
  element('problem-details', HTMLDetailsElement).open = false;
  panel.hidden = false;
  panel.scrollIntoView({ block: 'nearest' });
}

// A command in the advice, such as `kartsync diagnose`, is shown as code.
/** @param {import('./bridge_client.js').TextSpan} span */
function adviceNode(span) {
  if (!span.code) return document.createTextNode(span.text);
  const code = document.createElement('code');
  code.textContent = span.text;
  return code;
}

function clearProblem() {
  $('problem').hidden = true;
  delete $('problem').dataset.kind;
}

// Once Vellastra answers again, a lost connection is no longer news; the
// error of a download or of the list stays until the next try.
function clearConnectionProblem() {
  if (['blocked', 'not-running', 'refused-origin'].includes($('problem').dataset.kind ?? '')) clearProblem();
}

reloadButton.addEventListener('click', () => listSessions());
cancelButton.addEventListener('click', () => running?.abort());
element('retry', HTMLButtonElement).addEventListener('click', () => {
  clearProblem();
  listed = false;
  if (!downloading) void check();
});

// A page on the internet meets Chrome's permission prompt with its first
// request; say beforehand what it is for.
localNetworkAccess().then((state) => {
  if (state === 'prompt' && location.protocol === 'https:' && !listed) $('notice').hidden = false;
});
// The status from the bridge's event stream, or from /status every few
// seconds where the browser has none.
client.watchStatus(statusCame, {
  pollMs: idlePollMs,
  onError: (error) => {
    if (!downloading) showProblem(error);
  },
});
