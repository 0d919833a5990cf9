/**
 * A ticket for one request: short, of the characters the bridge takes, and
 * unlike any other this page makes.
 * @returns {string}
 */
export function newTicket(): string;
/**
 * The state of the browser's local network access permission for this page.
 * A page on the internet (the website) needs it in Chrome to reach Vellastra;
 * while it is 'prompt', the first request makes Chrome ask the user.
 * @returns {Promise<LocalNetworkAccess>}
 */
export function localNetworkAccess(): Promise<LocalNetworkAccess>;
/**
 * Whether `name` is a session file name the bridge accepts.
 * @param {string} name
 * @returns {boolean}
 */
export function isSessionFileName(name: string): boolean;
/**
 * The name from `attachment; filename="a_0001.xrz"`, used only when it is a
 * session file name; else the session header's, else the one asked for.
 * @param {string | null} disposition
 * @param {string | null} session
 * @param {string} asked
 * @returns {string}
 */
export function fileNameToSave(disposition: string | null, session: string | null, asked: string): string;
/**
 * A text cut into plain pieces and the commands between its backticks, so
 * that a page can show "run `kartsync diagnose`" with the command as code.
 * A backtick without its pair stays as it is.
 * @param {string} text
 * @returns {TextSpan[]}
 */
export function codeSpans(text: string): TextSpan[];
/**
 * The agent's own rendering of a byte count: 512 B, 87 KB, 1.4 MB.
 * @param {number} count
 * @returns {string}
 */
export function humanBytes(count: number): string;
/**
 * Words any error of this client for a person: what happened, what to do,
 * and the technical detail for a "details" disclosure.
 * @param {unknown} error
 * @returns {Explanation}
 */
export function explain(error: unknown): Explanation;
/** The port Vellastra listens on unless it was started with another. */
export const defaultBridgePort: 47815;
/** The `api` of the bridge this client is written for. */
export const supportedApi: 1;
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
    constructor(status: number, body: unknown);
    /** @type {number} */
    status: number;
    /** @type {string} the BridgeErrorCode, or 'http' for a reply without an error body */
    code: string;
    /** @type {string | null} */
    advice: string | null;
}
/**
 * The request never got an answer the page may read.
 */
export class BridgeUnreachable extends Error {
    /**
     * @param {string} bridge the address asked, e.g. "http://127.0.0.1:47815"
     * @param {UnreachableReason} reason
     */
    constructor(bridge: string, reason: UnreachableReason);
    /** @type {string} */
    bridge: string;
    /** @type {UnreachableReason} */
    reason: UnreachableReason;
    /** @returns {boolean} */
    get blocked(): boolean;
}
export class BridgeClient {
    /** @param {number} [port] */
    constructor(port?: number);
    /** @type {string} */
    base: string;
    /**
     * Every request goes through here: a failed fetch becomes BridgeUnreachable,
     * an error status a BridgeError; an abort is passed on as it is.
     * @param {string} path
     * @param {RequestInit} [options]
     * @returns {Promise<Response>}
     */
    request(path: string, options?: RequestInit): Promise<Response>;
    /**
     * Tells apart the reasons a request failed: a refused permission, an agent
     * that answered but refuses this origin (an opaque reply still arrives),
     * and nothing listening.
     * @returns {Promise<UnreachableReason>}
     */
    whyUnreachable(): Promise<UnreachableReason>;
    /**
     * Retries a request that got "busy": the bridge waited up to 120 s for the
     * logger already, so one more try after a pause is usually enough.
     * @template T
     * @param {() => Promise<T>} attempt
     * @param {RequestOptions} options
     * @returns {Promise<T>}
     */
    retryingBusy<T>(attempt: () => Promise<T>, { busyRetries, busyPauseMs, onBusy, signal }?: RequestOptions): Promise<T>;
    /**
     * GET /status: whether Vellastra runs and sees the logger. Never waits for the logger.
     * @param {{signal?: AbortSignal}} [options]
     * @returns {Promise<StatusBody>}
     */
    status({ signal }?: {
        signal?: AbortSignal;
    }): Promise<StatusBody>;
    /**
     * GET /sessions: the sessions on the logger, in its order.
     * @param {RequestOptions} [options]
     * @returns {Promise<SessionInfo[]>}
     */
    sessions(options?: RequestOptions): Promise<SessionInfo[]>;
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
    watchStatus(callback: (status: StatusBody) => void, { onError, pollMs, reconnectMs, signal }?: WatchOptions): () => void;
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
    download(name: string, options?: DownloadOptions): Promise<DownloadResult>;
}
/**
 * What the bridge knows about the logger on the network.
 */
export type DeviceSighting = {
    /**
     * the logger's host, e.g. "10.0.0.1"
     */
    address: string;
    /**
     * the logger is there
     */
    found: boolean;
    keepalive: "answering" | "silent" | "not-checked" | "in-use";
    /**
     * this computer has an address on the logger's network
     */
    onDeviceNetwork: boolean;
    /**
     * that address, e.g. "10.0.0.2"
     */
    thisMac?: string | undefined;
    /**
     * present exactly when `keepalive` is 'silent': whether HELLO was answered
     */
    greeted?: boolean | undefined;
};
/**
 * What the bridge is doing with the logger; present exactly while `busy`.
 * New kinds and phases may come within api 1: show any other as "busy".
 */
export type LoggerWork = {
    /**
     * what the use is for
     */
    kind: "list" | "download" | "check" | "save" | (string & {});
    /**
     * seconds since it began, to a tenth
     */
    since: number;
    /**
     * the ticket the page gave with its request
     */
    ticket?: string | undefined;
    /**
     * where the talk with the logger stands; absent for the connection check
     */
    phase?: "connecting" | (string & {}) | "greeting" | "reading" | "waiting-to-retry" | undefined;
    /**
     * with `phase`: the attempt under way, or while waiting the next one
     */
    attempt?: number | undefined;
    /**
     * with `phase`: how many attempts that bring no bytes are made
     */
    attempts?: number | undefined;
    /**
     * while waiting to retry: seconds until the next attempt
     */
    retryIn?: number | undefined;
};
/**
 * The download the bridge is running.
 */
export type TransferProgress = {
    /**
     * the session file name
     */
    name: string;
    /**
     * bytes received from the logger so far; falls back to 0 when
     * the logger sends the file again from its start
     */
    received: number;
    /**
     * bytes expected; 0 while no size is known
     */
    total: number;
};
/**
 * The reply to GET /status.
 */
export type StatusBody = {
    /**
     * the interface's version; this client knows 1
     */
    api: number;
    /**
     * always "kartsync": the bridge's own name
     */
    app: "kartsync";
    /**
     * the agent's version, e.g. "1.1.1"
     */
    version: string;
    /**
     * "app" for Vellastra, "cli" for `kartsync serve`
     */
    kind: "app" | "cli";
    /**
     * the bridge is using the logger right now
     */
    busy: boolean;
    device: DeviceSighting;
    /**
     * the download in progress
     */
    transfer?: TransferProgress | undefined;
    /**
     * what the bridge is doing with the logger, while busy
     */
    work?: LoggerWork | undefined;
};
/**
 * One session as the logger lists it; every field but `name` may be absent.
 */
export type SessionInfo = {
    /**
     * the file name, e.g. "a_0001.xrz"
     */
    name: string;
    /**
     * size in bytes
     */
    bytes?: number | undefined;
    /**
     * as the logger writes it
     */
    date?: string | undefined;
    /**
     * as the logger writes it
     */
    time?: string | undefined;
    laps?: number | undefined;
    bestLapNumber?: number | undefined;
    /**
     * as the logger writes it
     */
    bestLap?: string | undefined;
    track?: string | undefined;
    driver?: string | undefined;
    vehicle?: string | undefined;
    championship?: string | undefined;
};
/**
 * The body of every JSON error reply.
 */
export type ErrorBody = {
    /**
     * a short stable code (see BridgeErrorCode)
     */
    error: string;
    /**
     * one sentence; for the logger's errors it may hold technical detail
     */
    message: string;
    /**
     * what the user can do; present for the logger's errors
     */
    advice?: string | undefined;
};
export type BridgeErrorCode = "host" | "origin" | "method" | "not-found" | "bad-name" | "busy" | "internal" | "unreachable" | "stalled" | "dropped" | "unexpected-reply" | "cancelled" | "name-too-long";
/**
 * Why a request got no reply the page may read.
 * - 'not-running': nothing answered at the bridge's address.
 * - 'refused-origin': Vellastra answered, but refuses this page's origin.
 * - 'blocked': the browser did not let the page reach this computer (local network access denied).
 */
export type UnreachableReason = "not-running" | "refused-origin" | "blocked";
/**
 * The state of Chrome's local network access permission for this page;
 * 'unsupported' in browsers that do not have it.
 */
export type LocalNetworkAccess = "granted" | "prompt" | "denied" | "unsupported";
/**
 * A problem, worded for the person at the page.
 */
export type Explanation = {
    /**
     * the error code (BridgeErrorCode, or 'http' for an error reply
     * without an error body), the UnreachableReason, or 'page' for anything else thrown
     * (a fault of the page's own code)
     */
    kind: string;
    /**
     * one sentence saying what happened
     */
    title: string;
    /**
     * what to do about it; a command in it stands between backticks
     * (see codeSpans)
     */
    advice: string;
    /**
     * technical detail, for a "details" disclosure
     */
    detail: string;
};
/**
 * A piece of a text: plain, or a command to show as code.
 */
export type TextSpan = {
    text: string;
    code: boolean;
};
export type RequestOptions = {
    /**
     * aborts the request; the bridge then stops any transfer it was making for it
     */
    signal?: AbortSignal | undefined;
    /**
     * how often to ask again after a "busy" reply (default 1)
     */
    busyRetries?: number | undefined;
    /**
     * pause before each such retry (default 2000)
     */
    busyPauseMs?: number | undefined;
    /**
     * called before each retry after "busy"
     */
    onBusy?: ((attempt: number) => void) | undefined;
    /**
     * the request's mark in `work.ticket` (default: a new one per call)
     */
    ticket?: string | undefined;
};
/**
 * onProgress: the bytes read from the logger for this download so far.
 * onWaiting: the logger is in use by other work (another page's download, or
 * Vellastra's own save or check); the bridge waits up to 120 s for it.
 * onWork: this download's own work: its phase, attempt and, while it waits
 * to retry, the seconds left.
 * pollMs: how often /status is asked where the browser has no EventSource.
 */
export type DownloadOptions = RequestOptions & {
    onProgress?: (progress: {
        received: number;
        total: number;
    }) => void;
    onWaiting?: (status: StatusBody) => void;
    onWork?: (work: LoggerWork) => void;
    pollMs?: number;
};
export type WatchOptions = {
    /**
     * a status that could not be had
     * (BridgeUnreachable, BridgeError), while the watch falls back to asking /status
     */
    onError?: ((error: unknown) => void) | undefined;
    /**
     * how often /status is asked without the event stream (default 3000)
     */
    pollMs?: number | undefined;
    /**
     * how soon after falling back the stream is tried again (default 10000)
     */
    reconnectMs?: number | undefined;
    /**
     * ends the watch
     */
    signal?: AbortSignal | undefined;
};
/**
 * A downloaded session file.
 */
export type DownloadResult = {
    /**
     * the file's bytes
     */
    blob: Blob;
    /**
     * the name to save it under (the logger's form of the name)
     */
    fileName: string;
    /**
     * the X-MyChron-Session header
     */
    session: string | null;
    /**
     * the Content-Disposition header
     */
    disposition: string | null;
};
