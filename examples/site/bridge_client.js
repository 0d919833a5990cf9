// Talks to Vellastra, the agent on the racer's computer, the way the website's
// download page does: plain fetch calls to its bridge on 127.0.0.1.

export const defaultBridgePort = 47815;

// The same test the agent makes before it asks the logger for a file.
const sessionFileName = /^[A-Za-z0-9_-]{1,64}\.(xrz|xrk|drk)$/i;

// A JSON error reply of the bridge: { error, message, advice? }.
export class BridgeError extends Error {
  constructor(status, body) {
    const known = body && typeof body.message === 'string';
    super(known ? body.message : `Vellastra answered with HTTP ${status}.`);
    this.status = status;
    this.code = known && typeof body.error === 'string' ? body.error : 'http';
    this.advice = known && typeof body.advice === 'string' ? body.advice : null;
  }
}

// The request never got an answer the page may read: Vellastra is not
// running, or the browser did not let the page reach this computer.
export class BridgeUnreachable extends Error {
  constructor(bridge, blocked) {
    super(blocked ? 'The browser blocked the connection to this computer.'
                  : `Nothing answered at ${bridge}.`);
    this.blocked = blocked;
  }
}

// Chromium asks the user before a page on the internet may reach this
// computer; a refusal leaves the permission "denied". Other browsers do not
// know these names and throw, which tells nothing.
async function localAccessDenied() {
  for (const name of ['local-network-access', 'loopback-network', 'local-network']) {
    try {
      const permission = await navigator.permissions.query({ name });
      if (permission.state === 'denied') return true;
    } catch {
      // not a permission this browser has
    }
  }
  return false;
}

export class BridgeClient {
  constructor(port = defaultBridgePort) {
    this.base = `http://127.0.0.1:${port}`;
  }

  // Every request goes through here: a failed fetch becomes BridgeUnreachable,
  // an error status a BridgeError.
  async request(path, options = {}) {
    let response;
    try {
      response = await fetch(this.base + path, { cache: 'no-store', ...options });
    } catch (error) {
      if (error && error.name === 'AbortError') throw error;
      throw new BridgeUnreachable(this.base, await localAccessDenied());
    }
    if (!response.ok) {
      const body = await response.json().catch(() => null);
      throw new BridgeError(response.status, body);
    }
    return response;
  }

  async status() {
    return (await this.request('/status')).json();
  }

  async sessions() {
    return (await this.request('/sessions')).json().then((body) => body.sessions);
  }

  // Fetches one session file. The agent reads it from the logger first and
  // sends it only when it has it all, so the progress comes from "/status",
  // asked every `pollMs` while the download runs: onProgress({received, total}).
  async download(name, onProgress, { pollMs = 250, signal } = {}) {
    let polling = true;
    const poll = (async () => {
      while (polling) {
        try {
          const { transfer } = await this.status();
          if (polling && transfer && transfer.name.toLowerCase() === name.toLowerCase()) {
            onProgress({ received: transfer.received, total: transfer.total });
          }
        } catch {
          // a missed sample is no reason to stop the download
        }
        await new Promise((resolve) => setTimeout(resolve, pollMs));
      }
    })();
    try {
      const response = await this.request(`/sessions/${encodeURIComponent(name)}`, { signal });
      const session = response.headers.get('X-MyChron-Session');
      const disposition = response.headers.get('Content-Disposition');
      const blob = await response.blob();
      return { blob, session, disposition, fileName: fileNameToSave(disposition, session, name) };
    } finally {
      polling = false;
      await poll;
    }
  }
}

// The name from `attachment; filename="a_0001.xrz"`, used only when it is a
// session file name; else the session header's, else the one asked for.
export function fileNameToSave(disposition, session, asked) {
  const match = /filename="([^"]*)"|filename=([^;\s]+)/i.exec(disposition || '');
  for (const candidate of [match && (match[1] ?? match[2]), session]) {
    if (candidate && sessionFileName.test(candidate)) return candidate;
  }
  return asked;
}

// The agent's own rendering of a byte count: 512 B, 87 KB, 1.4 MB.
export function humanBytes(count) {
  if (count <= 1023) return `${count} B`;
  if (count <= 1048575) return `${(count / 1024).toFixed(0)} KB`;
  return `${(count / 1048576).toFixed(1)} MB`;
}
