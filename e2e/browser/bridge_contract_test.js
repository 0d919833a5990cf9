// The bridge's replies, as a website's page or a script gets them from the
// real agent, for every kind of request that clients/bridge-client/bridge-api.yaml
// describes. bridgeRequest() and followEvents() fail on any reply the
// description does not allow, so these cases check the description as much as
// the agent. No browser is needed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { Stage, bridgeRequest, eventually, followEvents, pageOrigin } from './stage.js';

const tooLong = 'a_000000000000000000000001.xrz';  // more than the logger's file request holds

function errorOf(reply) {
  return reply.headers['content-type']?.startsWith('application/json') && reply.body.length
    ? JSON.parse(reply.body).error : undefined;
}

describe('the bridge answers as its description says', () => {
  test('requests of every kind, against one logger', async (t) => {
    const stage = new Stage('contract');
    t.after(() => stage.close());
    const list = path.join(stage.scratch('list'), 'list.csv');
    fs.writeFileSync(list, `name,size\na_0001.xrz,40960\n${tooLong},100\n`);
    const sim = await stage.startLogger({ sizes: ['40K'], seed: 31, options: ['--list', list] });
    // The agent's own attempts: each use of the logger opens a connection of
    // its own right after the last one closed, and the simulator, like the
    // logger, refuses it until it has seen that close. No case here fails in
    // a way that another attempt would change.
    const agent = await stage.startAgent(sim);
    const host = `127.0.0.1:${agent.port}`;
    const origin = { Origin: pageOrigin };

    // [what, request, status, error code, whether the reply has CORS headers]
    const cases = [
      ['the hint', { route: '/' }, 200, undefined, false],
      ['status from a script', { route: '/status' }, 200, undefined, false],
      ['status from the page', { route: '/status?x=1', headers: origin }, 200, undefined, true],
      ['a Host that is not the bridge', { route: '/status', headers: { ...origin, Host: '127.0.0.1' } }, 403, 'host', false],
      ['localhost as Host', { route: '/status', headers: { Host: `LOCALHOST:${agent.port}` } }, 200, undefined, false],
      ['a refused origin', { route: '/sessions', headers: { Origin: `http://${host}` } }, 403, 'origin', false],
      ['the private-network preflight', { method: 'OPTIONS', route: '/sessions',
        headers: { ...origin, 'Access-Control-Request-Method': 'GET',
          'Access-Control-Request-Private-Network': 'true' } }, 204, undefined, true],
      ['a preflight without Origin', { method: 'OPTIONS', route: '/status' }, 403, 'origin', false],
      ['a preflight for POST', { method: 'OPTIONS', route: '/sessions',
        headers: { ...origin, 'Access-Control-Request-Method': 'POST' } }, 405, 'method', true],
      ['a POST', { method: 'POST', route: '/status', headers: origin }, 405, 'method', true],
      ['a PUT of the list', { method: 'PUT', route: '/sessions', headers: origin }, 405, 'method', true],
      ['a DELETE of a session', { method: 'DELETE', route: '/sessions/a_0001.xrz', headers: origin }, 405,
        'method', true],
      ['a PATCH of the events', { method: 'PATCH', route: '/events', headers: origin }, 405, 'method', true],
      ['a HEAD of the status', { method: 'HEAD', route: '/status' }, 405, undefined, false],
      ['the events preflight', { method: 'OPTIONS', route: '/events',
        headers: { ...origin, 'Access-Control-Request-Method': 'GET' } }, 204, undefined, true],
      ['a preflight of a path that is no endpoint', { method: 'OPTIONS', route: '/nothing/here',
        headers: origin }, 204, undefined, true],
      ['a path that is no endpoint', { route: '/favicon.ico', headers: origin }, 404, 'not-found', true],
      ['a path in the wrong letter case', { route: '/Status' }, 404, 'not-found', false],
      ['a session without a name', { route: '/sessions/', headers: origin }, 400, 'bad-name', true],
      ['the list with a ticket', { route: '/sessions?ticket=list-1', headers: origin }, 200, undefined, true],
      ['the list with a ticket that is ignored', { route: `/sessions?ticket=${'x'.repeat(40)}`,
        headers: origin }, 200, undefined, true],
      ['sessions without Origin', { route: '/sessions' }, 403, 'origin', false],
      ['the list', { route: '/sessions', headers: origin }, 200, undefined, true],
      ['a name that is not a file name', { route: '/sessions/a.b.xrz', headers: origin }, 400, 'bad-name', true],
      ['a session the logger lacks', { route: '/sessions/a_0099.xrz', headers: origin }, 404, 'not-found', true],
      ['a name too long to ask for', { route: `/sessions/${tooLong}`, headers: origin }, 502, 'name-too-long', true],
      ['a session, in capitals', { route: '/sessions/A_0001.XRZ', headers: origin }, 200, undefined, true],
    ];
    const replies = {};
    for (const [what, request, status, code, cors] of cases) {
      const reply = await bridgeRequest(agent.port, { ...request, headers: { Host: host, ...request.headers } });
      replies[what] = reply;
      assert.equal(reply.status, status, what);
      assert.equal(errorOf(reply), code, what);
      assert.equal(reply.headers['access-control-allow-origin'] !== undefined, cors, what);
    }
    assert.equal(replies['the private-network preflight'].headers['access-control-allow-private-network'], 'true');
    const file = replies['a session, in capitals'];
    assert.equal(file.headers['x-mychron-session'], 'a_0001.xrz');
    assert.equal(file.body.length, sim.files[0].size);
    assert.ok(JSON.parse(replies['a session the logger lacks'].body).advice);
  });

  test('the event stream, and one stream more than the bridge keeps', async (t) => {
    const stage = new Stage('contract-events');
    t.after(() => stage.close());
    const sim = await stage.startLogger({ sizes: ['40K'], seed: 34 });
    const agent = await stage.startAgent(sim);
    const streams = [];
    t.after(() => Promise.all(streams.map((stream) => stream.close())));
    for (let i = 0; i < 8; ++i) {
      const stream = followEvents(agent.port);
      streams.push(stream);
      const head = await stream.ready;
      assert.equal(head.status, 200);
      assert.equal(head.headers['content-type'], 'text/event-stream');
      assert.equal(head.headers['access-control-allow-origin'], pageOrigin);
    }
    const first = await streams[0].next();
    assert.equal(first.event, 'status');
    assert.equal(first.data.app, 'kartsync');
    const refused = await bridgeRequest(agent.port, { route: '/events', headers: { Origin: pageOrigin } });
    assert.equal(refused.status, 503);
    assert.equal(refused.headers['retry-after'], '2');
    assert.equal(JSON.parse(refused.body).error, 'busy');
    // A stream's end gives its slot back, once the bridge has seen the
    // connection close: until then a new stream may still be refused, so each
    // try is a stream of its own.
    await streams.pop().close();
    const again = await eventually(async () => {
      const stream = followEvents(agent.port);
      if ((await stream.ready).status === 200) return stream;
      stream.discard();
      return null;
    }, 5000, 'a slot came free');
    streams.push(again);
    await again.next();
  });

  // Logger faults of our simulator, and what reaches the page for each.
  const faults = [
    ['unreachable', { options: [] }, { KARTSYNC_DEVICE: '127.0.0.1:1' }],
    ['dropped', { options: ['--drop-after', '0'] }, {}],
    ['stalled', { options: ['--stall-after', '8K', '--stall-seconds', '3'] },
      { KARTSYNC_TIMEOUT_MS: '400', KARTSYNC_KEEPALIVE_STALL_MS: '400' }],
    ['unexpected-reply', { options: ['--bad-checksum-once', '--fault-reply', 'header'] }, {}],
  ];
  for (const [code, logger, agentSettings] of faults) {
    test(`a logger that fails as ${code}`, async (t) => {
      const stage = new Stage(`contract-${code}`);
      t.after(() => stage.close());
      const sim = await stage.startLogger({ sizes: ['64K'], seed: 32, ...logger });
      const agent = await stage.startAgent(sim, { KARTSYNC_ATTEMPTS: '1', ...agentSettings });
      const route = code === 'unreachable' ? '/sessions' : `/sessions/${sim.files[0].name}`;
      const reply = await bridgeRequest(agent.port, { route, headers: { Origin: pageOrigin } });
      assert.equal(reply.status, 502, reply.body.subarray(0, 200).toString());
      const body = JSON.parse(reply.body);
      assert.equal(body.error, code);
      assert.ok(body.advice);
    });
  }

  test('a download stopped in the agent is cancelled', async (t) => {
    const stage = new Stage('contract-cancelled');
    t.after(() => stage.close());
    const sim = await stage.startLogger({ sizes: ['1M'], seed: 33, rate: '128K' });
    const agent = await stage.startAgent(sim);
    const [file] = sim.files;
    const download = bridgeRequest(agent.port, { route: `/sessions/${file.name}`, headers: { Origin: pageOrigin } });
    await eventually(async () => {
      const status = await bridgeRequest(agent.port, { route: '/status' });
      return JSON.parse(status.body).transfer?.received > 0;
    }, 20000, 'the transfer got going');
    agent.process.kill('SIGUSR1');
    const reply = await download;
    assert.equal(reply.status, 502);
    assert.deepEqual(JSON.parse(reply.body), {
      error: 'cancelled', message: 'Stopped by SIGUSR1.', advice: 'Choose the session again when you want it.',
    });
  });
});
