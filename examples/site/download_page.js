// The download page: finds Vellastra and the logger, lists the sessions and
// downloads one with a progress bar. Open it as index.html?port=N to talk to
// a bridge on another port than 47815.

import { BridgeClient, BridgeError, BridgeUnreachable, defaultBridgePort, humanBytes } from './bridge_client.js';

const idlePollMs = 3000;

const port = Number(new URLSearchParams(location.search).get('port')) || defaultBridgePort;
const client = new BridgeClient(port);
const $ = (id) => document.getElementById(id);

let listed = false;
let downloading = false;
let savedUrl = null;

// --- what Vellastra and the logger are doing ---------------------------------

function modelName(device) {
  if (device.keepalive === 'answering') return 'MyChron 5S';
  if (device.greeted) return 'MyChron 5';
  return 'MyChron';
}

function showStatus(status) {
  $('agent-line').textContent = `Vellastra ${status.version} is running on this computer.`;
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

async function refresh() {
  if (!downloading) {
    try {
      const status = await client.status();
      clearConnectionProblem();
      showStatus(status);
      if (status.device.found && !listed) await listSessions();
    } catch (error) {
      showProblem(error);
    }
  }
  setTimeout(refresh, idlePollMs);
}

// --- the session table -------------------------------------------------------

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text ?? '–';
  if (className) td.className = className;
  return td;
}

function showSessions(sessions) {
  const body = $('sessions').tBodies[0];
  body.replaceChildren();
  for (const session of sessions) {
    const row = body.insertRow();
    row.dataset.name = session.name;
    cell(row, session.name, 'name');
    cell(row, session.date);
    cell(row, session.time);
    cell(row, session.laps, 'number');
    const best = session.bestLap && session.bestLapNumber !== undefined
      ? `${session.bestLap} (lap ${session.bestLapNumber})` : session.bestLap;
    cell(row, best);
    cell(row, session.track);
    cell(row, session.bytes === undefined ? undefined : humanBytes(session.bytes), 'number');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download';
    button.addEventListener('click', () => download(session.name));
    row.insertCell().append(button);
  }
  $('empty').hidden = sessions.length > 0;
  $('list').hidden = false;
}

async function listSessions() {
  $('reload').disabled = true;
  try {
    showSessions(await client.sessions());
    listed = true;
    clearProblem();
  } catch (error) {
    showProblem(error);
  } finally {
    $('reload').disabled = downloading;
  }
}

function setButtonsEnabled(enabled) {
  for (const button of document.querySelectorAll('#sessions button, #reload')) button.disabled = !enabled;
}

// --- one download ------------------------------------------------------------

// Time left from the bytes that came since the first sample.
class ProgressMeter {
  sample(received, total) {
    const now = performance.now();
    if (!this.first || received < this.first.received) this.first = { at: now, received };
    const seconds = (now - this.first.at) / 1000;
    const rate = seconds >= 0.5 ? (received - this.first.received) / seconds : 0;
    if (!(total > received) || rate <= 0) return null;
    return (total - received) / rate;
  }
}

function timeLeftText(seconds) {
  if (seconds === null) return '';
  if (seconds < 60) return ` · about ${Math.max(1, Math.round(seconds))} s left`;
  return ` · about ${Math.round(seconds / 60)} min left`;
}

function showProgress(meter, { received, total }) {
  const progress = $('progress');
  if (total > 0) {
    progress.max = total;
    progress.value = Math.min(received, total);
  } else {
    progress.removeAttribute('value');  // an unknown size: the bar only shows activity
  }
  const of = total > 0 ? ` of ${humanBytes(total)}` : '';
  $('progress-line').textContent =
    `${humanBytes(received)}${of} from the logger${timeLeftText(meter.sample(received, total))}`;
}

function offer(result) {
  if (savedUrl) URL.revokeObjectURL(savedUrl);
  savedUrl = URL.createObjectURL(result.blob);
  const save = $('save');
  save.href = savedUrl;
  save.download = result.fileName;
  save.textContent = 'Save it again';
  const shown = $('result');
  shown.dataset.fileName = result.fileName;
  shown.dataset.session = result.session ?? '';
  shown.dataset.disposition = result.disposition ?? '';
  shown.dataset.bytes = String(result.blob.size);
  $('result-line').textContent = `${result.fileName} (${humanBytes(result.blob.size)}) went to your downloads.`;
  $('headers-line').textContent = `Content-Disposition: ${result.disposition ?? 'missing'} · ` +
    `X-MyChron-Session: ${result.session ?? 'missing'}`;
  shown.hidden = false;
  save.click();  // hands the file to the browser's downloads at once
}

async function download(name) {
  downloading = true;
  setButtonsEnabled(false);
  clearProblem();
  const meter = new ProgressMeter();
  const panel = $('download');
  panel.dataset.state = 'running';
  panel.hidden = false;
  $('result').hidden = true;
  $('download-title').textContent = `Downloading ${name}`;
  $('progress').value = 0;
  $('progress').hidden = false;
  $('progress-line').textContent = 'Asking the logger for the file…';
  try {
    const result = await client.download(name, (sample) => showProgress(meter, sample));
    $('progress').max = result.blob.size || 1;
    $('progress').value = result.blob.size || 1;
    $('download-title').textContent = `Downloaded ${result.fileName}`;
    $('progress-line').textContent = `${humanBytes(result.blob.size)} received.`;
    offer(result);
    panel.dataset.state = 'done';
  } catch (error) {
    $('download-title').textContent = `${name} did not download`;
    $('progress').hidden = true;
    $('progress-line').textContent = '';
    panel.dataset.state = 'failed';
    showProblem(error);
  } finally {
    downloading = false;
    setButtonsEnabled(true);
  }
}

// --- problems, as a person wants to read them --------------------------------

function unreachableText(error) {
  if (error.blocked) {
    return {
      title: 'Your browser blocked this page from reaching Vellastra on this computer.',
      advice: 'Allow this site to access devices on your local network (the icon at the left of ' +
        'the address bar, or the site settings: Local network access), then reload the page.',
      detail: `The page asked ${client.base}; the browser did not let the request out.`,
    };
  }
  let advice = `Start Vellastra and reload this page. It listens on ${client.base}.`;
  if (location.protocol === 'http:' && location.hostname !== 'localhost') {
    advice += ` Vellastra answers pages on http://localhost and on the website itself, not on ` +
      `${location.origin}: open this page as http://localhost:${location.port || 80}${location.pathname}${location.search}.`;
  }
  return {
    title: 'Vellastra is not answering on this computer.',
    advice,
    detail: 'If it is running, the browser may have refused the connection: check that this ' +
      'site may access devices on your local network.',
  };
}

function problemText(error) {
  if (error instanceof BridgeUnreachable) return unreachableText(error);
  if (error instanceof BridgeError) {
    return {
      title: error.message,
      advice: error.advice ?? '',
      detail: `Vellastra answered ${error.status} (${error.code}).`,
    };
  }
  return { title: 'Something went wrong on this page.', advice: '', detail: String(error && error.message) };
}

function showProblem(error) {
  const text = problemText(error);
  if (error instanceof BridgeUnreachable) $('agent-line').textContent = 'Vellastra did not answer.';
  const panel = $('problem');
  panel.dataset.kind = error instanceof BridgeUnreachable
    ? (error.blocked ? 'blocked' : 'unreachable')
    : error instanceof BridgeError ? error.code : 'page';
  $('problem-title').textContent = text.title;
  $('problem-advice').textContent = text.advice;
  $('problem-detail').textContent = text.detail;
  panel.hidden = false;
}

function clearProblem() {
  $('problem').hidden = true;
  delete $('problem').dataset.kind;
}

// Once Vellastra answers again, a lost connection is no longer news; the
// error of a download or of the list stays until the next try.
function clearConnectionProblem() {
  if (['blocked', 'unreachable'].includes($('problem').dataset.kind)) clearProblem();
}

$('reload').addEventListener('click', () => listSessions());
refresh();
