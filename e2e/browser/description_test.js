// The bridge's description itself: every example fits its schema, a reply
// that a later api 1 may send (a field, an error code or a kind added) fits
// the published file but not the strict form that our tests hold the agent
// to, and every path declares what the agent answers on it. No agent needed.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadDescription, strictDescription } from './contract.js';

async function validators() {
  const Ajv2020 = (await import('ajv/dist/2020.js')).default;
  const published = await loadDescription();
  const make = (description) => {
    const ajv = new Ajv2020({ allErrors: true, strict: false });
    ajv.addSchema({ $id: 'bridge-api', components: { schemas: description.components.schemas } });
    return (schema, value) => ajv.getSchema(`bridge-api#/components/schemas/${schema}`)(value);
  };
  return { published, open: make(published), strict: make(strictDescription(published)) };
}

describe('the bridge\'s description', () => {
  test('every example fits its schema, in both forms', async () => {
    const { published, open, strict } = await validators();
    const examples = published.components.examples;
    const schemaOf = (name) => (name.startsWith('status') ? 'StatusBody'
      : name.startsWith('sessions') ? 'SessionsBody' : 'ErrorBody');
    for (const [name, example] of Object.entries(examples)) {
      assert.ok(open(schemaOf(name), example.value), `${name} in the published form`);
      assert.ok(strict(schemaOf(name), example.value), `${name} in the strict form`);
    }
  });

  test('additions that api 1 allows fit the published form only', async () => {
    const { published, open, strict } = await validators();
    const status = published.components.examples.statusRetrying.value;
    // [what, schema, value]
    const cases = [
      ['a field the status did not have', 'StatusBody', { ...status, later: { any: 'thing' } }],
      ['a field of the device added', 'StatusBody', { ...status, device: { ...status.device, model: '5S' } }],
      ['a kind of work added', 'StatusBody', { ...status, work: { ...status.work, kind: 'erase-nothing' } }],
      ['a phase added', 'StatusBody', { ...status, work: { ...status.work, phase: 'resting' } }],
      ['a later api', 'StatusBody', { ...status, api: 2 }],
      ['an error code added', 'ErrorBody', { error: 'too-warm', message: 'The logger is too warm.' }],
      ['a field of an error added', 'ErrorBody', { error: 'busy', message: 'Busy.', retryIn: 2 }],
      ['a field of a session added', 'SessionsBody', { sessions: [{ name: 'a_0001.xrz', weather: 'dry' }] }],
    ];
    for (const [what, schema, value] of cases) {
      assert.equal(open(schema, value), true, `${what}: the published form takes it`);
      assert.equal(strict(schema, value), false, `${what}: the strict form refuses it`);
    }
    assert.equal(open('StatusBody', { ...status, api: 0 }), false, 'api 0 is no api');
  });

  test('every path declares the preflight, the read-only methods and its errors', async () => {
    const { published } = await validators();
    const resolve = (node) => (node.$ref
      ? node.$ref.slice(2).split('/').reduce((at, key) => at[key], published) : node);
    for (const [route, item] of Object.entries(published.paths)) {
      for (const method of ['get', 'options', 'post', 'put', 'patch', 'delete', 'head']) {
        assert.ok(item[method], `${method.toUpperCase()} ${route} is declared`);
      }
      for (const method of ['post', 'put', 'patch', 'delete', 'head']) {
        assert.ok(item[method].responses['405'], `${method.toUpperCase()} ${route} answers 405`);
      }
      for (const [method, operation] of Object.entries(item)) {
        if (method === 'parameters') continue;
        const busy = operation.responses['503'];
        if (busy) assert.ok(resolve(busy).headers['Retry-After'], `${method} ${route}: 503 has Retry-After`);
      }
    }
    assert.ok(published.paths['/{path}'].get.responses['404'], 'any other path is 404');
    assert.ok(published.paths['/sessions/'].get.responses['400'], 'a session without a name is 400');
  });
});
