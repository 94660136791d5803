// Node ws as a client of lwhttpd's /prg/echo and /prg/chat (the sandbox chat room).
//   node ws_peer_clients.js BASE_URL on|off     (NODE_EXTRA_CA_CERTS names the CA for wss)
// on|off: whether the client offers permessage-deflate. Prints one line per check; exit 0 when
// all passed.
'use strict';
const WebSocket = require('ws');

const [base, compressText] = process.argv.slice(2);
const compress = compressText === 'on';

function check(condition, what) {
  console.log(`${condition ? 'ok' : 'FAILED'} ${what}`);
  if (!condition) process.exit(1);
}

function open(path) {
  const socket = new WebSocket(base + path, { perMessageDeflate: compress, maxPayload: 64 << 20 });
  socket.messages = [];
  socket.on('message', (data, isBinary) => socket.messages.push({ data, isBinary }));
  socket.on('error', (error) => check(false, `no error: ${error.message}`));
  socket.on('close', (code) => check(socket.closing, `closed only when asked (${code})`));
  socket.next = async () => {
    while (!socket.messages.length) await sleep(2);
    return socket.messages.shift();
  };
  return new Promise((resolve) => socket.on('open', () => resolve(socket)));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const closed = (socket) => new Promise((resolve) => socket.on('close', (code) => resolve(code)));

async function main() {
  const echo = await open('/prg/echo');
  check(!!echo.extensions.includes('permessage-deflate') === compress, `compression as offered: "${echo.extensions}"`);
  echo.send('héllo');
  let got = await echo.next();
  check(!got.isBinary && got.data.toString() === 'héllo', 'text echoed');
  const bytes = Buffer.from([...Array(256).keys()]);
  echo.send(bytes);
  got = await echo.next();
  check(got.isBinary && Buffer.compare(got.data, bytes) === 0, 'binary echoed');
  const big = 'a compressible line of the echo test\n'.repeat(20000).slice(0, 512 << 10);
  echo.send(big);
  got = await echo.next();
  check(got.data.toString() === big, '512 KiB echoed');
  const code = closed(echo);
  echo.closing = true;
  echo.close(1000);
  check((await code) === 1000, 'closed with 1000');

  const first = await open('/prg/chat');
  const second = await open('/prg/chat');
  // Both are members once a message of the first reaches the second.
  while (!second.messages.length) {
    first.send('join');
    await sleep(50);
  }
  first.send('hello from the first');
  do got = await second.next(); while (got.data.toString() === 'join');
  check(got.data.toString() === 'hello from the first', 'chat message reached the other member');
  second.send('and back');
  got = await first.next();
  check(got.data.toString() === 'and back', 'chat answer reached the first member');
  first.closing = second.closing = true;
  first.close();
  second.close();
}

main();
