#!/usr/bin/python3
"""lwhttpd under ordinary churn and framing attacks, measured rather than asserted.

    bench/httpd/hostile.py [--build-dir DIR] [--churn-seconds 60]

1. Churn: wrk -t2 -c32 -H "Connection: close" against a static file for --churn-seconds, with a
   probe request every second (curl, 2 s limit). Reports wrk's rate and how many probes failed;
   then SIGTERM must end the server within its grace time.
2. Memory: chunked POSTs whose chunk-size line carries 400 MB of extension, or whose trailer
   section is 400 MB of fields, streamed at the server; reports the answer each got and the
   server's peak RSS (VmHWM) before and after.
3. webcheckout against a sandbox gateway that answers the result query with 300 MB: reports
   the pages' status and lwhttpd's peak and current RSS after five such results.
Prints a table; exits 1 when a probe failed, an attack got no 4xx answer, the stop hung, or
the peak RSS grew by more than 64 MB.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
ATTACK_BYTES = 400 * 1000 * 1000


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_httpd(build, root, work, extra=("--stop-grace", "2000")):
    """lwhttpd on a free port with `extra` arguments; (process, port) once it listens."""
    ready = os.path.join(work, "httpd.ready")
    process = subprocess.Popen(
        [os.path.join(build, "platform/httpd/lwhttpd"), "--root", root, "--listen", "127.0.0.1:0",
         "--ready-file", ready] + list(extra),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(ready):
            return process, json.load(open(ready))["port"]
        time.sleep(0.05)
    process.kill()
    sys.exit("hostile.py: lwhttpd did not start")


def probe(port):
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "2",
                             "http://127.0.0.1:%d/file.txt" % port], capture_output=True, text=True)
    return result.stdout == "200"


def churn(port, seconds):
    wrk = subprocess.Popen(["wrk", "-t2", "-c32", "-d%ds" % seconds, "-H", "Connection: close",
                            "http://127.0.0.1:%d/file.txt" % port],
                           stdout=subprocess.PIPE, text=True)
    failed = total = 0
    while wrk.poll() is None:
        total += 1
        failed += 0 if probe(port) else 1
        time.sleep(1)
    output = wrk.stdout.read()
    rate = [line.split()[1] for line in output.splitlines() if line.startswith("Requests/sec:")]
    return (rate[0] if rate else "?"), failed, total


def attack(port, head, filler, limit=ATTACK_BYTES):
    """Streams head then filler until the server answers or closes; its status line."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.settimeout(10)
    sock.sendall(head)
    sent = 0
    piece = filler * (65536 // len(filler) + 1)
    try:
        while sent < limit:
            sock.sendall(piece)
            sent += len(piece)
    except OSError:
        pass  # the server closed after answering
    try:
        answer = sock.recv(200).split(b"\r\n")[0].decode("latin-1")
    except OSError as error:
        answer = "no answer (%s)" % error
    sock.close()
    return answer or "closed without an answer", sent


def rss_mb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def wait_ready(path, process):
    for _ in range(600):
        if os.path.exists(path):
            return json.load(open(path))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    sys.exit("hostile.py: %s did not start" % process.args[0])


def checkout_memory(build, work):
    """lwhttpd with webcheckout, the gateway answering every result query with 300 MB."""
    certs = os.path.join(work, "certs")
    subprocess.run(["/usr/bin/python3", os.path.join(TOP, "sandbox/certs.py"), "--cert-dir", certs,
                    "--quiet"], check=True)
    shipped = os.path.join(TOP, "webcheckout/webcheckout.settings")
    gateway = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(TOP, "sandbox/gateway/gateway.py"), "--cert-dir", certs,
         "--settings", shipped, "--test-control", "--huge-bytes", str(300 * 1000 * 1000),
         "--ready-file", os.path.join(work, "gateway.ready")], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    gateway_port = wait_ready(os.path.join(work, "gateway.ready"), gateway)["port"]
    env = dict(os.environ, SSL_CERT_FILE=os.path.join(certs, "ca.pem"))
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--cacert", os.path.join(certs, "ca.pem"),
                    "-d", "step=payment&answer=huge", "https://localhost:%d/control" % gateway_port],
                   check=True)
    root = os.path.join(work, "shop")
    os.makedirs(os.path.join(root, "src"))
    with open(os.path.join(TOP, "webcheckout/src/webcheckout.cpp")) as source:
        open(os.path.join(root, "src/webcheckout.cpp"), "w").write(source.read())
    settings = os.path.join(work, "shop.settings")
    with open(shipped) as f, open(settings, "w") as out:
        for line in f:
            if line.startswith("gatewayBaseUrl"):
                line = "gatewayBaseUrl = https://localhost:%d/\n" % gateway_port
            elif line.startswith("sourceFilePath"):
                line = "sourceFilePath = %s/src/webcheckout.cpp\n" % root
            out.write(line)
    ready = os.path.join(work, "shop.ready")
    shop = subprocess.Popen(
        [os.path.join(build, "platform/httpd/lwhttpd"), "--root", root, "--listen", "127.0.0.1:0",
         "--plugin", os.path.join(build, "webcheckout/libwebcheckout.so"), "--settings", settings,
         "--ready-file", ready], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    port = wait_ready(ready, shop)["port"]
    statuses = []
    for _ in range(5):
        result = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "60",
             "http://127.0.0.1:%d/prg/CheckoutResult?resourcePath=/v1/checkouts/%s/payment" % (port, "A" * 32)],
            capture_output=True, text=True)
        statuses.append(result.stdout)
    figures = (rss_mb(shop.pid, "VmHWM"), rss_mb(shop.pid, "VmRSS"))
    shop.send_signal(signal.SIGTERM)
    gateway.send_signal(signal.SIGTERM)
    shop.wait(15)
    gateway.wait(15)
    return statuses, figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(TOP, "build/default"))
    parser.add_argument("--churn-seconds", type=int, default=60)
    args = parser.parse_args()
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    ok = True
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "www")
        os.mkdir(root)
        with open(os.path.join(root, "file.txt"), "w") as f:
            f.write("x" * 10240)
        httpd, port = start_httpd(args.build_dir, root, work)

        rate, failed, total = churn(port, args.churn_seconds)
        print("| churn, Connection: close, %d s | %s req/s | probes failed %d of %d |" % (
            args.churn_seconds, rate, failed, total))
        ok = ok and failed == 0 and total > 0

        before = peak_rss_mb(httpd.pid)
        head = b"POST /file.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        for name, start, filler in (("chunk extension", head + b"1;", b"e"),
                                    ("trailer fields", head + b"0\r\n", b"X-T: " + b"v" * 200 + b"\r\n")):
            answer, sent = attack(port, start, filler)
            print("| 400 MB of %s | %s after %.1f MB sent | peak RSS %.1f MB |" % (
                name, answer, sent / 1e6, peak_rss_mb(httpd.pid)))
            ok = ok and (" 413 " in answer or " 400 " in answer)
        after = peak_rss_mb(httpd.pid)
        print("| peak RSS before / after the attacks | %.1f MB / %.1f MB | |" % (before, after))
        ok = ok and after - before < 64

        started = time.monotonic()
        httpd.send_signal(signal.SIGTERM)
        try:
            httpd.wait(10)
            print("| stop after the runs | %.2f s | |" % (time.monotonic() - started))
        except subprocess.TimeoutExpired:
            httpd.kill()
            print("| stop after the runs | HUNG (killed after 10 s) | |")
            ok = False

        statuses, (peak, current) = checkout_memory(args.build_dir, work)
        print("| webcheckout, 5 results of 300 MB each | pages %s | peak RSS %.1f MB, after %.1f MB |" % (
            " ".join(statuses), peak, current))
        ok = ok and peak < 64
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
