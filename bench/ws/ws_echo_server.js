// The Node ws server as an echo peer: the benchmark's yardstick for lwhttpd's /prg/echo, and a
// real server for the client's permessage-deflate tests.
//   node ws_echo_server.js [--deflate] [--no-context-takeover] --ready-file FILE
// Listens on a free loopback port, sends every message back as it came, and writes
// {"port": N} to FILE (FILE.tmp, then renamed) once it listens.
'use strict';
const fs = require('fs');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const readyFile = args[args.indexOf('--ready-file') + 1];
const deflate = args.includes('--deflate');
const takeover = !args.includes('--no-context-takeover');
const perMessageDeflate = deflate
  ? { threshold: 0, serverNoContextTakeover: !takeover, clientNoContextTakeover: !takeover }
  : false;

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate, maxPayload: 16 << 20 });
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => {
  fs.writeFileSync(readyFile + '.tmp', JSON.stringify({ port: server.address().port, pid: process.pid }));
  fs.renameSync(readyFile + '.tmp', readyFile);
});
process.on('SIGTERM', () => process.exit(0));
