// clients/bridge-client/bridge-api.yaml as a checker of real replies: every
// reply the tests get from the agent, through the browser or their own
// requests, must be one that the description documents for its request, with
// a body that its schema accepts. The published description accepts what
// later versions of api 1 may add; the check holds the replies to its strict
// form (strictDescription), which is the agent as it is today. Whatever does
// not fit is a fault of the agent or of the description.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const descriptionFile = path.join(root, 'clients', 'bridge-client', 'bridge-api.yaml');

// The description as our own tests hold the agent to it: every object
// schema closed to properties it does not list, and every `anyOf` member
// marked `x-vellastra-open` (api 2 and later, codes and kinds added later)
// left out. One source: the published file, less what it leaves open.
export function strictDescription(description) {
  const close = (node) => {
    if (Array.isArray(node)) return node.map(close);
    if (!node || typeof node !== 'object') return node;
    const closed = {};
    for (const [key, value] of Object.entries(node)) {
      closed[key] = key === 'anyOf'
        ? value.filter((member) => !member['x-vellastra-open']).map(close)
        : close(value);
    }
    if (closed.properties && typeof closed.properties === 'object' && !('additionalProperties' in closed)) {
      closed.additionalProperties = false;
    }
    return closed;
  };
  return close(description);
}

export async function loadDescription() {
  const { parse } = await import('yaml');
  return parse(fs.readFileSync(descriptionFile, 'utf8'));
}

let loaded = null;

async function load() {
  if (loaded) return loaded;
  const Ajv2020 = (await import('ajv/dist/2020.js')).default;
  const description = strictDescription(await loadDescription());
  const ajv = new Ajv2020({ allErrors: true, strict: false });
  ajv.addSchema({ $id: 'bridge-api', components: { schemas: description.components.schemas } });
  loaded = { description, ajv };
  return loaded;
}

// The document's own references, '#/a/b', resolved.
function resolve(description, node) {
  while (node && node.$ref) {
    node = node.$ref.slice(2).split('/').map((key) => key.replaceAll('~1', '/').replaceAll('~0', '~'))
      .reduce((at, key) => at[key], description);
  }
  return node;
}

// The path of the description that answers `route`, by the bridge's routing:
// paths are compared exactly, a session name is whatever follows
// "/sessions/", and every other path is /{path}.
function templateFor(route) {
  const pathOnly = route.split('?')[0];
  if (['/', '/status', '/events', '/sessions', '/sessions/'].includes(pathOnly)) return pathOnly;
  if (pathOnly.startsWith('/sessions/')) return '/sessions/{name}';
  return '/{path}';
}

// The error codes a documented response may carry: those of its examples.
function documentedCodes(description, media) {
  const examples = Object.values(media.examples || {}).map((example) => resolve(description, example));
  return examples.map((example) => example.value && example.value.error).filter(Boolean);
}

function schemaErrors(ajv, ref, value) {
  const validate = ajv.getSchema(`bridge-api${ref}`);
  if (!validate) return [`no schema ${ref}`];
  if (validate(value)) return [];
  return validate.errors.map((error) => `${error.instancePath || '(body)'} ${error.message}`);
}

// The events of a text/event-stream body: { event, data } for each.
function eventsOf(text) {
  const events = [];
  for (const block of text.split('\n\n')) {
    const lines = block.split('\n').filter((line) => line && !line.startsWith(':'));
    if (lines.length === 0) continue;
    const field = (name) => lines.filter((line) => line.startsWith(`${name}: `))
      .map((line) => line.slice(name.length + 2));
    events.push({ event: field('event')[0] ?? 'message', data: field('data').join('\n'), lines });
  }
  return events;
}

// What is wrong with one reply; an empty list when it fits the description.
// `reply`: { method, path, status, headers (lower-cased names), body (Buffer
// or string; for an event stream, what of it came) }.
export async function contractViolations(reply) {
  const { description, ajv } = await load();
  const problems = [];
  const template = templateFor(reply.path);
  const method = reply.method.toLowerCase();
  const name = `${reply.method} ${template}`;
  const operation = description.paths[template]?.[method];
  const contentType = reply.headers['content-type'];
  const text = Buffer.isBuffer(reply.body) ? reply.body.toString('utf8') : String(reply.body ?? '');
  const json = () => {
    try {
      return JSON.parse(text);
    } catch {
      problems.push(`the body is not JSON: ${text.slice(0, 80)}`);
      return undefined;
    }
  };
  const checkJson = (media, value) => {
    const ref = media.schema && media.schema.$ref;
    if (!ref) return;
    problems.push(...schemaErrors(ajv, ref, value));
    const codes = documentedCodes(description, media);
    if (ref.endsWith('/ErrorBody') && codes.length && !codes.includes(value.error)) {
      problems.push(`error "${value.error}" is not documented for ${reply.status} (only ${codes.join(', ')})`);
    }
  };
  const response = operation && resolve(description, operation.responses[String(reply.status)]);
  if (!operation) {
    problems.push('no such operation is documented');
  } else if (!response) {
    problems.push(`status ${reply.status} is not documented`);
  } else {
    const documentedHeaders = Object.fromEntries(Object.entries(response.headers || {})
      .map(([header, documented]) => [header.toLowerCase(), resolve(description, documented)]));
    if (reply.headers['access-control-allow-origin'] !== undefined &&
        !documentedHeaders['access-control-allow-origin']) {
      problems.push('CORS headers on a reply documented without them');
    }
    for (const [header, documented] of Object.entries(documentedHeaders)) {
      const value = reply.headers[header];
      if (value === undefined) {
        if (documented.required) problems.push(`header ${header} is missing`);
        continue;
      }
      if (!documented.schema || documented.schema.type !== 'string') continue;
      const validate = ajv.compile(resolve(description, documented.schema));
      if (!validate(value)) problems.push(`header ${header}: "${value}" does not fit its description`);
    }
    const content = response.content || {};
    if (method === 'head') {
      // A reply to HEAD has no body to read, whatever its head says.
    } else if (Object.keys(content).length === 0) {
      if (text.length) problems.push('a body where none is documented');
    } else if (!content[contentType]) {
      problems.push(`Content-Type ${contentType}, documented ${Object.keys(content).join(', ')}`);
    } else {
      const media = content[contentType];
      if (contentType === 'text/event-stream') {
        const kinds = media['x-vellastra-events'] || {};
        for (const event of eventsOf(text)) {
          const schema = kinds[event.event];
          if (!schema) {
            problems.push(`an event "${event.event}" that is not documented`);
          } else if (event.lines.length !== 2 || !event.lines[0].startsWith('event: ')) {
            problems.push(`an event that is not one "event:" and one "data:" line: ${event.lines.join(' | ')}`);
          } else {
            try {
              problems.push(...schemaErrors(ajv, schema.$ref, JSON.parse(event.data))
                .map((problem) => `event ${event.event}: ${problem}`));
            } catch {
              problems.push(`event ${event.event}: the data is not JSON: ${event.data.slice(0, 80)}`);
            }
          }
        }
      } else if (contentType.startsWith('application/json')) {
        const body = json();
        if (body !== undefined) checkJson(media, body);
      } else if (media.schema && media.schema.pattern && !new RegExp(media.schema.pattern).test(text)) {
        problems.push(`the body does not fit the pattern: ${JSON.stringify(text.slice(0, 120))}`);
      }
    }
  }
  return problems.map((problem) => `${name} -> ${reply.status}: ${problem}`);
}
