#!/usr/bin/python3
"""The sandbox WebSocket echo server: ws and wss on loopback for wschat and the tests.

    sandbox/echo-server.py [--port N] [--tls-port N|-1] [--cert-dir DIR]
                           [--ping-interval SECONDS] [--ready-file FILE]

Path "/echo" only (anything else gets 404). Every text and binary message comes back as it was
sent; pings are answered with pongs; and every --ping-interval seconds (5 by default, 0: never)
the server sends a ping of its own with the payload "keep-alive", so a client sees the peer's
pings too. The server does not wait for the answers to its pings: a client that never answers
is not dropped for it. Messages are limited to 16 MiB, as the library's client is.

Signals, for tests that need a peer to misbehave:
  SIGUSR1  drop every open connection at once, without a close frame
  SIGUSR2  close every open connection with a close handshake (1001, "server going away")
  SIGSTOP  (the system's) the server stops answering anything until SIGCONT
  SIGTERM  stop

--ready-file gets {"port": N, "tls_port": M, "pid": P} once every socket listens (tls_port -1
without TLS), written to FILE.tmp and renamed, so a reader never sees half of it.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys
from http import HTTPStatus

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
from readyfile import write_ready_file  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_CERT_DIR = os.path.join(REPOSITORY, "sandbox", "run", "certs")
ECHO_PATH = "/echo"
MESSAGE_LIMIT = 16 * 1024 * 1024
DEFAULT_PING_INTERVAL = 5.0
PING_PAYLOAD = b"keep-alive"

open_connections = set()


async def ping_now_and_then(websocket, interval):
    while True:
        await asyncio.sleep(interval)
        await websocket.ping(PING_PAYLOAD)  # returns once sent; the pong is not awaited


async def echo(websocket, interval):
    open_connections.add(websocket)
    pinger = asyncio.create_task(ping_now_and_then(websocket, interval)) if interval > 0 else None
    try:
        async for message in websocket:
            await websocket.send(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        open_connections.discard(websocket)
        if pinger is not None:
            pinger.cancel()


async def only_echo_path(path, _headers):
    if path.split("?", 1)[0] != ECHO_PATH:
        return HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"only /echo is served\n"
    return None


def drop_all():
    for websocket in list(open_connections):
        websocket.transport.abort()


def close_all():
    for websocket in list(open_connections):
        asyncio.ensure_future(websocket.close(1001, "server going away"))


async def listen(port, tls_context, interval):
    """A server on 127.0.0.1:port and, where the machine has IPv6, [::1] on the same port."""
    options = dict(ssl=tls_context, process_request=only_echo_path, ping_interval=None,
                   max_size=MESSAGE_LIMIT, max_queue=16)
    handler = lambda websocket: echo(websocket, interval)  # noqa: E731
    server = await websockets.serve(handler, "127.0.0.1", port, **options)
    bound = server.sockets[0].getsockname()[1]
    servers = [server]
    try:
        servers.append(await websockets.serve(handler, "::1", bound, **options))
    except OSError:
        pass  # no IPv6 loopback here, or the port is taken on it
    return servers, bound


def parse_args(argv):
    parser = argparse.ArgumentParser(description="The Loomwire sandbox WebSocket echo server.")
    parser.add_argument("--port", type=int, default=0, help="ws port; 0 picks a free one")
    parser.add_argument("--tls-port", type=int, default=0,
                        help="wss port; 0 picks a free one, -1: none")
    parser.add_argument("--cert-dir", default=DEFAULT_CERT_DIR)
    parser.add_argument("--ping-interval", type=float, default=DEFAULT_PING_INTERVAL,
                        help="seconds between the server's own pings; 0: none")
    parser.add_argument("--ready-file")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535 or not -1 <= args.tls_port <= 65535:
        parser.error("ports are 0 to 65535 (-1 for no TLS)")
    if args.ping_interval < 0:
        parser.error("--ping-interval is 0 or more seconds")
    return args


async def serve(args):
    stopping = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stopping.set)
    loop.add_signal_handler(signal.SIGINT, stopping.set)
    loop.add_signal_handler(signal.SIGUSR1, drop_all)
    loop.add_signal_handler(signal.SIGUSR2, close_all)
    try:
        servers, port = await listen(args.port, None, args.ping_interval)
        tls_port = -1
        if args.tls_port >= 0:
            paths = certs.ensure(args.cert_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(paths.server_cert, paths.server_key)
            tls_servers, tls_port = await listen(args.tls_port, context, args.ping_interval)
            servers += tls_servers
    except (OSError, RuntimeError, ssl.SSLError) as error:
        print("echo-server.py: cannot start: %s" % error, file=sys.stderr)
        return 1
    if args.ready_file:
        write_ready_file(args.ready_file, {"port": port, "tls_port": tls_port, "pid": os.getpid()})
    await stopping.wait()
    for server in servers:
        server.close()
    drop_all()
    return 0


def main(argv=None):
    return asyncio.run(serve(parse_args(argv)))


if __name__ == "__main__":
    sys.exit(main())
