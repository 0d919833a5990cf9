// Talks to Vellastra, the agent on the racer's computer, the way the website's
// download page does: plain fetch calls and one event stream to its bridge on
// 127.0.0.1. No dependencies; install the package vellastra-bridge-client, or
// copy this file. docs/bridge-api.md describes the bridge, bridge-api.yaml
// beside this file is its OpenAPI description, and bridge_client.d.ts is
// generated from the types below (npm run types).

/** The port Vellastra listens on unless it was started with another. */
export const defaultBridgePort = 47815;

/** The `api` of the bridge this client is written for. */
export const supportedApi = 1;

// The same test the agent makes before it asks the logger for a file.
const sessionFileName = /^[A-Za-z0-9_-]{1,64}\.(xrz|xrk|drk)$/i;

/**
 * What the bridge knows about the logger on the network.
 * @typedef {object} DeviceSighting
 * @property {string} address the logger's host, e.g. "10.0.0.1"
 * @property {boolean} found the logger is there
 * @property {'answering' | 'silent' | 'not-checked' | 'in-use'} keepalive
 * @property {boolean} onDeviceNetwork this computer has an address on the logger's network
 * @property {string} [thisMac] that address, e.g. "10.0.0.2"
 * @property {boolean} [greeted] present exactly when `keepalive` is 'silent': whether HELLO was answered
 */

/**
 * What the bridge is doing with the logger; present exactly while `busy`.
 * New kinds and phases may come within api 1: show any other as "busy".
 * @typedef {object} LoggerWork
 * @property {'list' | 'download' | 'check' | 'save' | (string & {})} kind what the use is for
 * @property {number} since seconds since it began, to a tenth
 * @property {string} [ticket] the ticket the page gave with its request
 * @property {'connecting' | 'greeting' | 'reading' | 'waiting-to-retry' | (string & {})} [phase]
 *   where the talk with the logger stands; absent for the connection check
 * @property {number} [attempt] with `phase`: the attempt under way, or while waiting the next one
 * @property {number} [attempts] with `phase`: how many attempts that bring no bytes are made
 * @property {number} [retryIn] while waiting to retry: seconds until the next attempt
 */

/**
 * The download the bridge is running.
 * @typedef {object} TransferProgress
 * @property {string} name the session file name
 * @property {number} received bytes received from the logger so far; falls back to 0 when
 *   the logger sends the file again from its start
 * @property {number} total bytes expected; 0 while no size is known
 */

/**
 * The reply to GET /status.
 * @typedef {object} StatusBody
 * @property {number} api the interface's version; this client knows 1
 * @property {'kartsync'} app always "kartsync": the bridge's own name
 * @property {string} version the agent's version, e.g. "1.1.1"
 * @property {'app' | 'cli'} kind "app" for Vellastra, "cli" for `kartsync serve`
 * @property {boolean} busy the bridge is using the logger right now
 * @property {DeviceSighting} device
 * @property {TransferProgress} [transfer] the download in progress
 * @property {LoggerWork} [work] what the bridge is doing with the logger, while busy
 */

/**
 * One session as the logger lists it; every field but `name` may be absent.
 * @typedef {object} SessionInfo
 * @property {string} name the file name, e.g. "a_0001.xrz"
 * @property {number} [bytes] size in bytes
 * @property {string} [date] as the logger writes it
 * @property {string} [time] as the logger writes it
 * @property {number} [laps]
 * @property {number} [bestLapNumber]
 * @property {string} [bestLap] as the logger writes it
 * @property {string} [track]
 * @property {string} [driver]
 * @property {string} [vehicle]
 * @property {string} [championship]
 */

/**
 * The body of every JSON error reply.
 * @typedef {object} ErrorBody
 * @property {string} error a short stable code (see BridgeErrorCode)
 * @property {string} message one sentence; for the logger's errors it may hold technical detail
 * @property {string} [advice] what the user can do; present for the logger's errors
 */

/**
 * @typedef {'host' | 'origin' | 'method' | 'not-found' | 'bad-name' | 'busy' | 'internal'
 *   | 'unreachable' | 'stalled' | 'dropped' | 'unexpected-reply' | 'cancelled' | 'name-too-long'}
 *   BridgeErrorCode
 */

/**
 * Why a request got no reply the page may read.
 * - 'not-running': nothing answered at the bridge's address.
 * - 'refused-origin': Vellastra answered, but refuses this page's origin.
 * - 'blocked': the browser did not let the page reach this computer (local network access denied).
 * @typedef {'not-running' | 'refused-origin' | 'blocked'} UnreachableReason
 */

/**
 * The state of Chrome's local network access permission for this page;
 * 'unsupported' in browsers that do not have it.
 * @typedef {'granted' | 'prompt' | 'denied' | 'unsupported'} LocalNetworkAccess
 */

/**
 * A problem, worded for the person at the page.
 * @typedef {object} Explanation
 * @property {string} kind the error code (BridgeErrorCode, or 'http' for an error reply
 *   without an error body), the UnreachableReason, or 'page' for anything else thrown
 *   (a fault of the page's own code)
 * @property {string} title one sentence saying what happened
 * @property {string} advice what to do about it; a command in it stands between backticks
 *   (see codeSpans)
 * @property {string} detail technical detail, for a "details" disclosure
 */

/**
 * A piece of a text: plain, or a command to show as code.
 * @typedef {object} TextSpan
 * @property {string} text
 * @property {boolean} code
 */

/**
 * @typedef {object} RequestOptions
 * @property {AbortSignal} [signal] aborts the request; the bridge then stops any transfer it was making for it
 * @property {number} [busyRetries] how often to ask again after a "busy" reply (default 1)
 * @property {number} [busyPauseMs] pause before each such retry (default 2000)
 * @property {(attempt: number) => void} [onBusy] called before each retry after "busy"
 * @property {string} [ticket] the request's mark in `work.ticket` (default: a new one per call)
 */

/**
 * @typedef {RequestOptions & {
 *   onProgress?: (progress: {received: number, total: number}) => void,
 *   onWaiting?: (status: StatusBody) => void,
 *   onWork?: (work: LoggerWork) => void,
 *   pollMs?: number,
 * }} DownloadOptions
 * onProgress: the bytes read from the logger for this download so far.
 * onWaiting: the logger is in use by other work (another page's download, or
 * Vellastra's own save or check); the bridge waits up to 120 s for it.
 * onWork: this download's own work: its phase, attempt and, while it waits
 * to retry, the seconds left.
 * pollMs: how often /status is asked where the browser has no EventSource.
 */

/**
 * @typedef {object} WatchOptions
 * @property {(error: unknown) => void} [onError] a status that could not be had
 *   (BridgeUnreachable, BridgeError), while the watch falls back to asking /status
 * @property {number} [pollMs] how often /status is asked without the event stream (default 3000)
 * @property {number} [reconnectMs] how soon after falling back the stream is tried again (default 10000)
 * @property {AbortSignal} [signal] ends the watch
 */

/**
 * A downloaded session file.
 * @typedef {object} DownloadResult
 * @property {Blob} blob the file's bytes
 * @property {string} fileName the name to save it under (the logger's form of the name)
 * @property {string | null} session the X-MyChron-Session header
 * @property {string | null} disposition the Content-Disposition header
 */

/** A JSON error reply of the bridge: { error, message, advice? }. */
export class BridgeError extends Error {
  /**
   * @param {number} status the HTTP status
   * @param {unknown} body the parsed body, when it was JSON
   */
  constructor(status, body) {
    const known = isErrorBody(body);
    super(known ? body.message : `Vellastra answered with HTTP ${status}.`);
    this.name = 'BridgeError';
    /** @type {number} */
    this.status = status;
    /** @type {string} the BridgeErrorCode, or 'http' for a reply without an error body */
    this.code = known ? body.error : 'http';
    /** @type {string | null} */
    this.advice = known && typeof body.advice === 'string' ? body.advice : null;
  }
}

/**
 * The request never got an answer the page may read.
 */
export class BridgeUnreachable extends Error {
  /**
   * @param {string} bridge the address asked, e.g. "http://127.0.0.1:47815"
   * @param {UnreachableReason} reason
   */
  constructor(bridge, reason) {
    super(reason === 'blocked' ? 'The browser blocked the connection to this computer.'
      : reason === 'refused-origin' ? `Vellastra at ${bridge} does not answer this page's origin.`
        : `Nothing answered at ${bridge}.`);
    this.name = 'BridgeUnreachable';
    /** @type {string} */
    this.bridge = bridge;
    /** @type {UnreachableReason} */
    this.reason = reason;
  }

  /** @returns {boolean} */
  get blocked() {
    return this.reason === 'blocked';
  }
}

/**
 * @param {unknown} body
 * @returns {body is ErrorBody}
 */
function isErrorBody(body) {
  return typeof body === 'object' && body !== null &&
    typeof (/** @type {ErrorBody} */ (body)).error === 'string' &&
    typeof (/** @type {ErrorBody} */ (body)).message === 'string';
}

let ticketsMade = 0;

/**
 * A ticket for one request: short, of the characters the bridge takes, and
 * unlike any other this page makes.
 * @returns {string}
 */
export function newTicket() {
  const random = Math.floor(Math.random() * 36 ** 6).toString(36);
  return `p${Date.now().toString(36)}-${random}-${(++ticketsMade).toString(36)}`;
}

/** @param {string} path @param {string} ticket */
function withTicket(path, ticket) {
  return `${path}?ticket=${encodeURIComponent(ticket)}`;
}

/** @param {number} ms @param {AbortSignal} [signal] */
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      reject(signal.reason);
    }, { once: true });
  });
}

// Chromium names the permission for reaching this computer in three ways,
// depending on its version; other browsers know none of them and throw.
const permissionNames = ['loopback-network', 'local-network-access', 'local-network'];

/**
 * The state of the browser's local network access permission for this page.
 * A page on the internet (the website) needs it in Chrome to reach Vellastra;
 * while it is 'prompt', the first request makes Chrome ask the user.
 * @returns {Promise<LocalNetworkAccess>}
 */
export async function localNetworkAccess() {
  if (typeof navigator === 'undefined' || !navigator.permissions) return 'unsupported';
  /** @type {PermissionState[]} */
  const states = [];
  for (const name of permissionNames) {
    try {
      const permission = await navigator.permissions.query(
        /** @type {PermissionDescriptor} */ (/** @type {unknown} */ ({ name })));
      states.push(permission.state);
    } catch {
      // not a permission this browser has
    }
  }
  for (const state of /** @type {PermissionState[]} */ (['denied', 'prompt', 'granted'])) {
    if (states.includes(state)) return state;
  }
  return 'unsupported';
}

export class BridgeClient {
  /** @param {number} [port] */
  constructor(port = defaultBridgePort) {
    /** @type {string} */
    this.base = `http://127.0.0.1:${port}`;
  }

  /**
   * Every request goes through here: a failed fetch becomes BridgeUnreachable,
   * an error status a BridgeError; an abort is passed on as it is.
   * @param {string} path
   * @param {RequestInit} [options]
   * @returns {Promise<Response>}
   */
  async request(path, options = {}) {
    let response;
    try {
      response = await fetch(this.base + path, { cache: 'no-store', ...options });
    } catch (error) {
      if (options.signal?.aborted) throw error;
      throw new BridgeUnreachable(this.base, await this.whyUnreachable());
    }
    if (!response.ok) {
      const body = await response.json().catch(() => null);
      throw new BridgeError(response.status, body);
    }
    return response;
  }

  /**
   * Tells apart the reasons a request failed: a refused permission, an agent
   * that answered but refuses this origin (an opaque reply still arrives),
   * and nothing listening.
   * @returns {Promise<UnreachableReason>}
   */
  async whyUnreachable() {
    if (await localNetworkAccess() === 'denied') return 'blocked';
    try {
      await fetch(`${this.base}/`, { mode: 'no-cors', cache: 'no-store', signal: AbortSignal.timeout(5000) });
      return 'refused-origin';
    } catch {
      return 'not-running';
    }
  }

  /**
   * Retries a request that got "busy": the bridge waited up to 120 s for the
   * logger already, so one more try after a pause is usually enough.
   * @template T
   * @param {() => Promise<T>} attempt
   * @param {RequestOptions} options
   * @returns {Promise<T>}
   */
  async retryingBusy(attempt, { busyRetries = 1, busyPauseMs = 2000, onBusy, signal } = {}) {
    for (let tried = 0; ; ++tried) {
      try {
        return await attempt();
      } catch (error) {
        if (!(error instanceof BridgeError) || error.code !== 'busy' || tried >= busyRetries) throw error;
        onBusy?.(tried + 1);
        await pause(busyPauseMs, signal);
      }
    }
  }

  /**
   * GET /status: whether Vellastra runs and sees the logger. Never waits for the logger.
   * @param {{signal?: AbortSignal}} [options]
   * @returns {Promise<StatusBody>}
   */
  async status({ signal } = {}) {
    return (await this.request('/status', { signal })).json();
  }

  /**
   * GET /sessions: the sessions on the logger, in its order.
   * @param {RequestOptions} [options]
   * @returns {Promise<SessionInfo[]>}
   */
  async sessions(options = {}) {
    const ticket = options.ticket ?? newTicket();
    return this.retryingBusy(async () => {
      const response = await this.request(withTicket('/sessions', ticket), { signal: options.signal });
      const body = await response.json();
      return /** @type {SessionInfo[]} */ (body.sessions);
    }, options);
  }

  /**
   * Follows the status: `callback` gets each StatusBody as it changes, from
   * the bridge's event stream (GET /events), or, where the browser has no
   * EventSource or the stream cannot be had, from GET /status every `pollMs`,
   * trying the stream again now and then. Returns the function that ends the
   * watch (so does the signal).
   * @param {(status: StatusBody) => void} callback
   * @param {WatchOptions} [options]
   * @returns {() => void}
   */
  watchStatus(callback, { onError, pollMs = 3000, reconnectMs = 10000, signal } = {}) {
    const stopped = new AbortController();
    const stop = () => stopped.abort();
    signal?.addEventListener('abort', stop, { once: true });
    if (signal?.aborted) stop();
    /** @type {EventSource | null} */
    let stream = null;
    const follow = () => {
      if (stopped.signal.aborted) return;
      if (typeof EventSource === 'undefined') return void poll();
      stream = new EventSource(`${this.base}/events`);
      stream.addEventListener('status', (event) => {
        try {
          callback(JSON.parse(/** @type {MessageEvent<string>} */ (event).data));
        } catch (error) {
          onError?.(error);
        }
      });
      // A stream that fails, or that the bridge refuses (all of its streams
      // are taken), leaves the page to /status, which also tells why.
      stream.addEventListener('error', () => {
        stream?.close();
        stream = null;
        void poll();
      });
    };
    const poll = async () => {
      const since = Date.now();
      while (!stopped.signal.aborted) {
        let answered = false;
        try {
          callback(await this.status({ signal: stopped.signal }));
          answered = true;
        } catch (error) {
          if (stopped.signal.aborted) return;
          onError?.(error);
        }
        if (answered && typeof EventSource !== 'undefined' && Date.now() - since >= reconnectMs) {
          return follow();
        }
        await pause(pollMs, stopped.signal).catch(() => {});
      }
    };
    stopped.signal.addEventListener('abort', () => stream?.close(), { once: true });
    follow();
    return stop;
  }

  /**
   * Fetches one session file. The agent reads it from the logger first and
   * sends it only when it has it all, so the progress comes from the status
   * (watchStatus) while the download runs. The request carries a ticket, so
   * that the status tells this download's own work (onProgress, onWork) from
   * other work that holds the logger meanwhile (onWaiting). Aborting the
   * signal stops the transfer from the logger and rejects with the abort's
   * reason.
   * @param {string} name the session's name as listed
   * @param {DownloadOptions} [options]
   * @returns {Promise<DownloadResult>}
   */
  async download(name, options = {}) {
    const { onProgress, onWaiting, onWork, pollMs = 250, signal } = options;
    const ticket = options.ticket ?? newTicket();
    const watching = new AbortController();
    this.watchStatus((status) => {
      const { transfer, work } = status;
      if (work?.ticket === ticket) {
        onWork?.(work);
        if (transfer) onProgress?.({ received: transfer.received, total: transfer.total });
      } else if (status.busy) {
        onWaiting?.(status);
      }
    }, { pollMs, signal: watching.signal });
    try {
      return await this.retryingBusy(async () => {
        const response = await this.request(withTicket(`/sessions/${encodeURIComponent(name)}`, ticket),
          { signal });
        const session = response.headers.get('X-MyChron-Session');
        const disposition = response.headers.get('Content-Disposition');
        const blob = await response.blob();
        return { blob, session, disposition, fileName: fileNameToSave(disposition, session, name) };
      }, options);
    } finally {
      watching.abort();
    }
  }
}

/**
 * Whether `name` is a session file name the bridge accepts.
 * @param {string} name
 * @returns {boolean}
 */
export function isSessionFileName(name) {
  return sessionFileName.test(name);
}

/**
 * The name from `attachment; filename="a_0001.xrz"`, used only when it is a
 * session file name; else the session header's, else the one asked for.
 * @param {string | null} disposition
 * @param {string | null} session
 * @param {string} asked
 * @returns {string}
 */
export function fileNameToSave(disposition, session, asked) {
  const match = /filename="([^"]*)"|filename=([^;\s]+)/i.exec(disposition || '');
  for (const candidate of [match && (match[1] ?? match[2]), session]) {
    if (candidate && sessionFileName.test(candidate)) return candidate;
  }
  return asked;
}

/**
 * A text cut into plain pieces and the commands between its backticks, so
 * that a page can show "run `kartsync diagnose`" with the command as code.
 * A backtick without its pair stays as it is.
 * @param {string} text
 * @returns {TextSpan[]}
 */
export function codeSpans(text) {
  /** @type {TextSpan[]} */
  const spans = [];
  let rest = text;
  for (;;) {
    const open = rest.indexOf('`');
    const close = open < 0 ? -1 : rest.indexOf('`', open + 1);
    if (close < 0) break;
    if (open > 0) spans.push({ text: rest.slice(0, open), code: false });
    spans.push({ text: rest.slice(open + 1, close), code: true });
    rest = rest.slice(close + 1);
  }
  if (rest) spans.push({ text: rest, code: false });
  return spans;
}

/**
 * The agent's own rendering of a byte count: 512 B, 87 KB, 1.4 MB.
 * @param {number} count
 * @returns {string}
 */
export function humanBytes(count) {
  if (count <= 1023) return `${count} B`;
  if (count <= 1048575) return `${(count / 1024).toFixed(0)} KB`;
  return `${(count / 1048576).toFixed(1)} MB`;
}

// What each code means to the person at the page. The bridge's advice, when
// it sends one, replaces the advice here; its message (which for the logger's
// errors can hold protocol detail) goes to the detail. For the codes marked
// `echoed`, the bridge's advice opens with a sentence that says again what the
// title says, which is left out.
/** @type {Record<string, {title: string, advice: string, echoed?: boolean}>} */
const wording = {
  unreachable: {
    title: 'Vellastra cannot connect to the MyChron.',
    advice: 'Join this computer to the MyChron\'s Wi-Fi, check the logger is on, and try again.',
  },
  stalled: {
    title: 'The MyChron stopped answering.',
    advice: 'Switch the logger off and on, rejoin its Wi-Fi, and try again.',
    echoed: true,
  },
  dropped: {
    title: 'The connection to the MyChron was lost.',
    advice: 'Switch the logger off and on, rejoin its Wi-Fi, and try again.',
    echoed: true,
  },
  'unexpected-reply': {
    title: 'The MyChron answered in a way Vellastra does not recognise.',
    advice: 'Choose Check the Connection in the Vellastra menu and send the report it saves.',
    echoed: true,
  },
  'not-found': {
    title: 'That session is no longer on the MyChron.',
    advice: 'Read the list again; the logger may have been cleared or renumbered.',
  },
  cancelled: {
    title: 'The download was stopped in Vellastra.',
    advice: 'Choose the session again when you want it.',
  },
  'name-too-long': {
    title: 'This session\'s name is too long for Vellastra to ask the MyChron for it.',
    advice: 'Copy it with Race Studio instead.',
    echoed: true,
  },
  busy: {
    title: 'Vellastra is still busy with the MyChron.',
    advice: 'Wait for the download or save in progress to finish, then try again.',
  },
  internal: {
    title: 'Something went wrong inside Vellastra.',
    advice: 'Try again. If it keeps happening, restart Vellastra.',
  },
  'bad-name': {
    title: 'This page asked for a file that is not a MyChron session.',
    advice: 'Choose a session from the list.',
  },
  'not-running': {
    title: 'Vellastra is not running on this computer.',
    advice: 'Start Vellastra, then reload this page. If it is running, your browser may be ' +
      'keeping this site from reaching it: try Chrome or Edge.',
  },
  'refused-origin': {
    title: 'Vellastra is running, but it does not answer this page.',
    advice: 'Open the download page on the website itself; Vellastra answers no other site.',
  },
  blocked: {
    title: 'Your browser blocked this page from reaching Vellastra on this computer.',
    advice: 'Allow this site to access devices on your local network (the icon at the left of ' +
      'the address bar, or the site settings: Local network access), then reload the page.',
  },
};

/**
 * The text after its first sentence; the whole text when it has only one.
 * @param {string} text
 */
function withoutFirstSentence(text) {
  const end = text.search(/\.\s+\S/);
  return end < 0 ? text : text.slice(end + 1).trimStart();
}

const fallbackWording = {
  title: 'Vellastra could not do that.',
  advice: 'Reload the page and try again. If it keeps happening, restart Vellastra.',
};

/**
 * Words any error of this client for a person: what happened, what to do,
 * and the technical detail for a "details" disclosure.
 * @param {unknown} error
 * @returns {Explanation}
 */
export function explain(error) {
  if (error instanceof BridgeUnreachable) {
    const words = wording[error.reason];
    return { kind: error.reason, ...words, detail: `${error.message} (${error.reason})` };
  }
  if (error instanceof BridgeError) {
    const words = wording[error.code] ?? fallbackWording;
    const advice = error.advice === null ? words.advice
      : 'echoed' in words && words.echoed ? withoutFirstSentence(error.advice) : error.advice;
    return {
      kind: error.code,
      title: words.title,
      advice,
      detail: `HTTP ${error.status}, error "${error.code}": ${error.message}`,
    };
  }
  const message = error instanceof Error ? error.message : String(error);
  return { kind: 'page', title: 'Something went wrong on this page.', advice: 'Reload the page.', detail: message };
}
