// docs/bridge-api.yaml as a checker of real replies: every reply the tests get
// from the agent, through the browser or their own requests, must be one that
// the description documents for its request, with a body that its schema
// accepts. Whatever does not fit is a fault of the agent or of the description.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const descriptionFile = path.join(root, 'docs', 'bridge-api.yaml');

let loaded = null;

async function load() {
  if (loaded) return loaded;
  const { parse } = await import('yaml');
  const Ajv2020 = (await import('ajv/dist/2020.js')).default;
  const description = parse(fs.readFileSync(descriptionFile, 'utf8'));
  const ajv = new Ajv2020({ allErrors: true, strict: false });
  ajv.addSchema({ $id: 'bridge-api', components: { schemas: description.components.schemas } });
  loaded = { description, ajv };
  return loaded;
}

// The document's own references, '#/a/b', resolved.
function resolve(description, node) {
  while (node && node.$ref) {
    node = node.$ref.slice(2).split('/').reduce((at, key) => at[key], description);
  }
  return node;
}

// The operation that answers `method path`, by the bridge's routing: a
// preflight is the same on every path, and a GET of an unknown path or any
// other method has no operation of its own.
function operationFor(description, method, route) {
  const pathOnly = route.split('?')[0];
  if (method === 'OPTIONS') return { name: 'OPTIONS (any path)', operation: description.paths['/'].options };
  if (method !== 'GET') return { name: `${method} ${pathOnly}`, fallback: { status: 405, codes: ['method'] } };
  let template = null;
  if (['/', '/status', '/sessions'].includes(pathOnly)) template = pathOnly;
  else if (pathOnly.startsWith('/sessions/')) template = '/sessions/{name}';
  if (!template) return { name: `GET ${pathOnly}`, fallback: { status: 404, codes: ['not-found'] } };
  return { name: `GET ${template}`, operation: description.paths[template].get };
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

function bodySchemaRef(media) {
  return media.schema && media.schema.$ref;
}

// What is wrong with one reply; an empty list when it fits the description.
// `reply`: { method, path, status, headers (lower-cased names), body (Buffer or string) }.
export async function contractViolations(reply) {
  const { description, ajv } = await load();
  const problems = [];
  const { name, operation, fallback } = operationFor(description, reply.method, reply.path);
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
  const errorBody = (codes) => {
    if (contentType !== 'application/json; charset=utf-8') {
      problems.push(`Content-Type ${contentType} for an error`);
      return;
    }
    const body = json();
    if (body === undefined) return;
    problems.push(...schemaErrors(ajv, '#/components/schemas/ErrorBody', body));
    if (codes.length && !codes.includes(body.error)) {
      problems.push(`error "${body.error}" is not documented for ${reply.status} (only ${codes.join(', ')})`);
    }
  };

  if (fallback) {
    if (reply.status === 403) errorBody(['host', 'origin']);
    else if (reply.status !== fallback.status) problems.push(`status ${reply.status}, documented ${fallback.status}`);
    else errorBody(fallback.codes);
  } else {
    const response = resolve(description, operation.responses[String(reply.status)]);
    if (!response) {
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
        if (value === undefined || !documented.schema || documented.schema.type !== 'string') continue;
        const validate = ajv.compile(resolve(description, documented.schema));
        if (!validate(value)) problems.push(`header ${header}: "${value}" does not fit its description`);
      }
      const content = response.content || {};
      if (Object.keys(content).length === 0) {
        if (text.length) problems.push('a body where none is documented');
      } else if (!content[contentType]) {
        problems.push(`Content-Type ${contentType}, documented ${Object.keys(content).join(', ')}`);
      } else {
        const media = content[contentType];
        const ref = bodySchemaRef(media);
        if (contentType.startsWith('application/json')) {
          const body = json();
          if (body !== undefined && ref) {
            problems.push(...schemaErrors(ajv, ref, body));
            const codes = documentedCodes(description, media);
            if (ref.endsWith('/ErrorBody') && codes.length && !codes.includes(body.error)) {
              problems.push(`error "${body.error}" is not documented for ${reply.status} (only ${codes.join(', ')})`);
            }
          }
        } else if (media.schema && media.schema.pattern && !new RegExp(media.schema.pattern).test(text)) {
          problems.push(`the body does not fit the pattern: ${JSON.stringify(text.slice(0, 120))}`);
        }
      }
    }
  }
  return problems.map((problem) => `${name} -> ${reply.status}: ${problem}`);
}
