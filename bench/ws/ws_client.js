// The Node ws client's side of the round-trip benchmark: connects, sends COUNT text messages
// one at a time, each after the echo of the one before, and prints the mean round trip.
//   node ws_client.js URL COUNT WARMUP
'use strict';
const WebSocket = require('ws');

const [url, countText, warmupText] = process.argv.slice(2);
const count = Number(countText);
const warmup = Number(warmupText);
const payload = 'round trip message of the benchmark';

const socket = new WebSocket(url);
let sent = 0;
let started = 0n;
socket.on('open', () => socket.send(payload));
socket.on('message', (data) => {
  if (data.toString() !== payload) throw new Error('wrong echo');
  sent += 1;
  if (sent === warmup) started = process.hrtime.bigint();
  if (sent === warmup + count) {
    const meanUs = Number(process.hrtime.bigint() - started) / 1000 / count;
    console.log(`node ws: ${count} round trips, mean ${meanUs.toFixed(1)} us`);
    socket.close();
    return;
  }
  socket.send(payload);
});
socket.on('error', (error) => {
  console.error(`node ws: ${error.message}`);
  process.exit(1);
});
