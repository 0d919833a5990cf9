// Ports for the node tests to hand to the programs they start.

import net from 'node:net';

// Below the system's ephemeral range (32768 up on Linux), as the C++ tests'
// freeLoopbackPort picks: every socket bound to port 0, as each simulator and
// each server of a test is, gets its port from that range, so none of them
// can take a port from here between the pick and the program's own bind.
const belowEphemeral = { first: 20000, count: 12000 };

function probe(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// A TCP port on 127.0.0.1 that was free a moment ago; nothing holds it now,
// so the program it is given to binds it a moment later.
export async function freeLoopbackPort() {
  for (let tries = 0; tries < 100; ++tries) {
    const port = belowEphemeral.first + Math.floor(Math.random() * belowEphemeral.count);
    if (await probe(port)) return port;
  }
  throw new Error('no free port below the ephemeral range');
}
