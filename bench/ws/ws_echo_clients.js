// Node ws clients against an echo server: CLIENTS connections at once, each sending COUNT text
// messages one at a time, each after the echo of the one before (WARMUP more before the clock
// starts). Prints the mean round trip and the messages per second of all of them together.
//   node ws_echo_clients.js URL COUNT WARMUP CLIENTS
// The clients offer no compression (neither server under test would take it).
'use strict';
const WebSocket = require('ws');

const [url, countText, warmupText, clientsText] = process.argv.slice(2);
const count = Number(countText);
const warmup = Number(warmupText);
const clients = Number(clientsText || 1);
const payload = 'round trip message of the benchmark';

let warm = 0;
let done = 0;
let started = 0n;
const sockets = [];

function finish() {
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const total = count * clients;
  const meanUs = (seconds * 1e6 * clients) / total;
  console.log(`${clients} client(s): ${total} round trips, mean ${meanUs.toFixed(1)} us, ${Math.round(total / seconds)} messages/s`);
  for (const socket of sockets) socket.close();
}

// Every client warms up first; then the clock starts and each sends its COUNT.
function measured(socket) {
  let sent = 0;
  socket.removeAllListeners('message');
  socket.on('message', () => {
    sent += 1;
    if (sent < count) return socket.send(payload);
    done += 1;
    if (done === clients) finish();
  });
  socket.send(payload);
}

for (let i = 0; i < clients; i += 1) {
  const socket = new WebSocket(url, { perMessageDeflate: false });
  sockets.push(socket);
  let sent = 0;
  socket.on('open', () => socket.send(payload));
  socket.on('message', (data) => {
    if (data.toString() !== payload) throw new Error('wrong echo');
    sent += 1;
    if (sent < warmup) return socket.send(payload);
    warm += 1;
    if (warm === clients) {
      started = process.hrtime.bigint();
      for (const each of sockets) measured(each);
    }
  });
  socket.on('error', (error) => {
    console.error(`node ws: ${error.message}`);
    process.exit(1);
  });
}
