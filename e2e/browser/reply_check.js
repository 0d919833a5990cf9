// Checks bridge replies recorded by the C++ end-to-end tests against
// clients/bridge-client/bridge-api.yaml: node reply_check.js FOLDER, where FOLDER holds pairs
// N.request (the bytes sent) and N.reply (every byte the bridge sent back).
// Exit status 0: all fit; 1: some do not (listed); 2: the npm packages are
// missing, so nothing was checked, which fails the run as well.

import fs from 'node:fs';
import path from 'node:path';

import { contractViolations } from './contract.js';

try {
  await import('yaml');
  await import('ajv/dist/2020.js');
} catch {
  console.log('the reply check cannot run: the npm packages are not installed ' +
              '(scripts/setup installs them)');
  process.exit(2);
}

// { status, headers, body } of a raw HTTP reply; null when it has no head.
function parseReply(bytes) {
  const end = bytes.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const [statusLine, ...lines] = bytes.subarray(0, end).toString('latin1').split('\r\n');
  const status = /^HTTP\/1\.1 (\d{3}) /.exec(statusLine);
  if (!status) return null;
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(status[1]), headers, body: bytes.subarray(end + 4) };
}

const folder = process.argv[2];
const problems = [];
let checked = 0;
for (const file of fs.readdirSync(folder).filter((name) => name.endsWith('.request')).sort()) {
  const request = fs.readFileSync(path.join(folder, file), 'latin1');
  const [method, route] = request.split('\r\n')[0].split(' ');
  const reply = parseReply(fs.readFileSync(path.join(folder, file.replace(/\.request$/, '.reply'))));
  if (!reply) {
    problems.push(`${method} ${route}: the reply has no HTTP head`);
    continue;
  }
  ++checked;
  problems.push(...await contractViolations({ method, path: route, ...reply }));
}
for (const problem of problems) console.log(problem);
console.log(`${checked} replies checked against the bridge's description`);
process.exit(problems.length ? 1 : 0);
