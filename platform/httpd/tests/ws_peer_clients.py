"""python3-websockets as a client of lwhttpd's /prg/echo and /prg/chat (the sandbox chat room).

    ws_peer_clients.py BASE_URL CA_FILE on|off

BASE_URL is ws://HOST:PORT or wss://HOST:PORT; on|off: whether the client offers
permessage-deflate. Prints one line per check and exits 0 when all of them passed.
"""
import asyncio
import ssl
import sys

import websockets

BASE, CA_FILE, COMPRESS = sys.argv[1], sys.argv[2], sys.argv[3] == "on"


def connect(path):
    options = {"compression": "deflate" if COMPRESS else None, "max_size": 64 << 20}
    if BASE.startswith("wss:"):
        options["ssl"] = ssl.create_default_context(cafile=CA_FILE)
    return websockets.connect(BASE + path, **options)


def check(condition, what):
    print(("ok " if condition else "FAILED ") + what, flush=True)
    if not condition:
        sys.exit(1)


async def main():
    async with connect("/prg/echo") as echo:
        extensions = echo.response_headers.get("Sec-WebSocket-Extensions") or ""
        check(("permessage-deflate" in extensions) == COMPRESS, "compression as offered: %r" % extensions)
        await echo.send("héllo")
        check(await echo.recv() == "héllo", "text echoed")
        await echo.send(bytes(range(256)))
        check(await echo.recv() == bytes(range(256)), "binary echoed")
        big = ("a compressible line of the echo test\n" * 20000)[: 512 << 10]
        await echo.send(big)
        check(await echo.recv() == big, "512 KiB echoed")
        pong = await echo.ping(b"are you there")
        await asyncio.wait_for(pong, 10)
        check(True, "ping answered")
    check(echo.close_code == 1000, "closed with 1000 (%s)" % echo.close_code)

    first = await connect("/prg/chat").__aenter__()
    second = await connect("/prg/chat").__aenter__()
    # Both are members once the room has answered a message of each: a message of the first
    # comes back to no one but the second.
    for attempt in range(100):
        await first.send("join %d" % attempt)
        try:
            got = await asyncio.wait_for(second.recv(), 0.1)
            if got.startswith("join"):
                break
        except asyncio.TimeoutError:
            pass
    await first.send("hello from the first")
    got = await asyncio.wait_for(second.recv(), 10)
    while got.startswith("join"):
        got = await asyncio.wait_for(second.recv(), 10)
    check(got == "hello from the first", "chat message reached the other member")
    await second.send("and back")
    got = await asyncio.wait_for(first.recv(), 10)
    check(got == "and back", "chat answer reached the first member")
    await first.close()
    await second.close()


asyncio.run(main())
