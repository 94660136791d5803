#!/usr/bin/python3
"""lwhttpd's memory with clients of /viewsource that do not read, measured rather than asserted.

    bench/httpd/viewsource_memory.py [--build-dir DIR] [--clients 100] [--io-threads 1]

A 4 MB file of "<" (the page escapes it to 16 MB) is asked for by --clients connections that
then read nothing, each with a small receive buffer; after they have settled, the server's RSS
(VmRSS) and peak (VmHWM) are read, and a probe request for a small file is timed (curl, 2 s
limit) on the same loops. Then the clients leave and RSS is read again. Prints a table; exits 1
when the RSS grew by more than 64 MB or the probe failed.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

from hostile import rss_mb, start_httpd

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
FILE_BYTES = 4 * 1024 * 1024


def probe_ms(port):
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "-m", "2",
                             "http://127.0.0.1:%d/file.txt" % port], capture_output=True, text=True)
    parts = result.stdout.split()
    if len(parts) != 2 or parts[0] != "200":
        return None
    return float(parts[1]) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(TOP, "build/default"))
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--io-threads", type=int, default=1)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="lwhttpd-viewsource-") as work:
        root = os.path.join(work, "www")
        os.makedirs(root)
        with open(os.path.join(root, "lt.txt"), "w") as out:
            out.write("<" * FILE_BYTES)
        with open(os.path.join(root, "file.txt"), "w") as out:
            out.write("probe\n")
        process, port = start_httpd(options.build_dir, root, work,
                                    ("--io-threads", str(options.io_threads), "--stop-grace", "500"))
        try:
            time.sleep(0.3)
            before = rss_mb(process.pid, "VmRSS")
            idle_probe = probe_ms(port)
            clients = []
            for _ in range(options.clients):
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect(("127.0.0.1", port))
                sock.sendall(b"GET /viewsource?lt.txt HTTP/1.1\r\nHost: h\r\n\r\n")
                clients.append(sock)
            time.sleep(2)
            during = rss_mb(process.pid, "VmRSS")
            busy_probe = probe_ms(port)
            for sock in clients:
                sock.close()
            time.sleep(1)
            after = rss_mb(process.pid, "VmRSS")
            peak = rss_mb(process.pid, "VmHWM")
        finally:
            process.terminate()
            process.wait(10)
    load = open("/proc/loadavg").read().split()[:3]
    print("load average %s" % " ".join(load))
    print("| clients | RSS before | RSS with the clients | peak | RSS after | probe idle | probe with the clients |")
    print("|---|---|---|---|---|---|---|")
    show = lambda ms: "failed" if ms is None else "%.1f ms" % ms
    print("| %d | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB | %s | %s |" %
          (options.clients, before, during, peak, after, show(idle_probe), show(busy_probe)))
    return 1 if during - before > 64 or busy_probe is None else 0


if __name__ == "__main__":
    sys.exit(main())
