#!/usr/bin/python3
"""The sandbox payment gateway: the gateway's side of the shop checkout, over HTTPS on loopback.

    sandbox/gateway/gateway.py [--port N] [--cert-dir DIR] [--settings FILE] [--delay-ms MS]
                               [--test-control] [--huge-bytes N] [--ready-file FILE] [--verbose]

The three credentials it accepts are read from --settings (the webcheckout settings format:
`name = value` lines; gatewayUserId, gatewayPassword and gatewayEntityId; other names are
ignored). Its certificate comes from the sandbox CA in --cert-dir (sandbox/certs.py).

Gateway API (paths may begin with more than one slash: "//v1/..." is "/v1/..."):
  POST v1/checkouts                   form: authentication.userId, authentication.password,
                                      authentication.entityId, amount, currency, paymentType;
                                      200 JSON {"id": <32 hex>, "result": {..."successfully
                                      created checkout"}} or a 4xx JSON error
  GET  v1/paymentWidgets.js?checkoutId=ID
                                      the widget script: turns each form of class
                                      "paymentWidgets" into a card form that posts to
  POST v1/checkouts/ID/payment        (from the browser) card.number, card.holder,
                                      card.expiryMonth, card.expiryYear, card.cvv, paymentBrand,
                                      shopperResultUrl; records the payment and answers 303 to
                                      shopperResultUrl with resourcePath=/v1/checkouts/ID/payment
  GET  v1/checkouts/ID/payment?authentication.userId=..&authentication.password=..
                                      &authentication.entityId=..
                                      200 JSON with "Request successfully processed ..." for a
                                      test card of the widget page's table; 400 JSON for a
                                      declined card; 200 JSON "transaction pending" before the
                                      payment; 4xx JSON for an unknown id or wrong credentials

Test control (only with --test-control):
  POST /control   form: step=checkouts|payment (or all), answer=<name> (see ANSWERS),
                  delay_ms=N: the way that step answers from now on
  POST /control/reset   everything back to normal, the record emptied
  GET  /control/received  JSON list of the requests received so far (gateway API only), each
                  {"method", "target" (as sent), "path", "query": [[name, value], ...],
                  "form": [[name, value], ...], "content_type"}, variables in order

--ready-file gets {"port", "pid", "ca_file"} once the socket listens (written atomically).
"""

import argparse
import collections
import datetime
import hmac
import html
import json
import os
import re
import secrets
import signal
import socket
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.dirname(HERE)
REPOSITORY = os.path.dirname(SANDBOX)
sys.path.insert(0, SANDBOX)
import certs  # noqa: E402  (sandbox/certs.py)
from listeners import bind_without_lookup  # noqa: E402
from readyfile import write_ready_file  # noqa: E402

DEFAULT_SETTINGS = os.path.join(REPOSITORY, "webcheckout", "webcheckout.settings")
DEFAULT_CERT_DIR = os.path.join(SANDBOX, "run", "certs")
WIDGET_SCRIPT = os.path.join(HERE, "paymentWidgets.js")

BODY_LIMIT = 64 * 1024        # gateway requests are small forms
IDLE_TIMEOUT = 60             # an idle connection (or a stuck TLS handshake) is dropped
MAX_CHECKOUTS = 10000         # oldest checkouts are forgotten beyond this
MAX_RECORDED = 1000           # requests kept for /control/received
MAX_DELAY_MS = 60000
JSON = "application/json"
JSON_CHARSET = "application/json; charset=UTF-8"

CREDENTIAL_NAMES = ("gatewayUserId", "gatewayPassword", "gatewayEntityId")
CREDENTIAL_VARS = ("authentication.userId", "authentication.password",
                   "authentication.entityId")

# The test cards of the widget page's table: number -> (brand, CVV length).
TEST_CARDS = {
    "4200000000000000": ("VISA", 3),
    "5454545454545454": ("MASTER", 3),
    "377777777777770": ("AMEX", 4),
}
BRANDS = ("VISA", "MASTER", "AMEX")

CHECKOUT_PATH = re.compile(r"/+v1/checkouts")
WIDGET_PATH = re.compile(r"/+v1/paymentWidgets\.js")
PAYMENT_PATH = re.compile(r"/+v1/checkouts/([0-9A-F]{32})/payment")
AMOUNT = re.compile(r"[0-9]{1,10}(\.[0-9]{1,2})?")
CURRENCY = re.compile(r"[A-Z]{3}")
PAYMENT_TYPES = ("PA", "DB")

# How a step may be told to answer (POST /control answer=...).
ANSWERS = (
    "normal",             # the gateway's own answer
    "drop",               # read the request, close the connection without an answer
    "garbage",            # bytes that are no HTTP response, then close
    "error-json",         # 400, Content-Type exactly application/json
    "error-json-charset",  # 400, Content-Type application/json; charset=UTF-8
    "error-html",         # 500, an HTML page
    "empty",              # 200 with an empty body
    "blank",              # 200 with a body of blanks and line breaks
    "unexpected",         # 200 JSON without the success text
    "capital",            # 200 JSON with "Successfully" in the success text, capital S
    "no-id",              # 200 JSON with the success text but no id (checkouts only)
    "echo",               # 400 JSON that echoes the request: target and form, credentials too
    "huge",               # 200 JSON of --huge-bytes (8 MiB), far more than any checkout answer
    "drip",               # 200 head, then one byte of its body every DRIP_INTERVAL seconds
)
HUGE_ANSWER_BYTES = 8 * 1024 * 1024
MAX_HUGE_ANSWER_BYTES = 512 * 1024 * 1024
DRIP_INTERVAL = 1.0
DRIP_BYTES = 4096
STEPS = ("checkouts", "payment")


def result(code, description, **extra):
    body = {"result": {"code": code, "description": description}}
    body.update(extra)
    body["buildNumber"] = "sandbox-1.0"
    body["timestamp"] = datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M:%S+0000")
    body["ndc"] = secrets.token_hex(16)
    return body


def read_credentials(path):
    """The three credentials from a settings file; raises ValueError naming what is missing."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            name, sep, value = text.partition("=")
            if sep and name.strip() in CREDENTIAL_NAMES:
                found[name.strip()] = value.strip()
    missing = [name for name in CREDENTIAL_NAMES if not found.get(name)]
    if missing:
        raise ValueError("%s has no %s" % (path, ", ".join(missing)))
    return tuple(found[name] for name in CREDENTIAL_NAMES)


def parse_pairs(text):
    """Url-encoded pairs in order; raises ValueError on a malformed text."""
    return urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=bool(text),
                                  encoding="utf-8", errors="strict", max_num_fields=200)


class Store:
    """Checkouts, their payments, the recorded requests and the test controls, under one lock."""

    def __init__(self, delay_ms):
        self.lock = threading.Lock()
        self.checkouts = collections.OrderedDict()
        self.received = collections.deque(maxlen=MAX_RECORDED)
        self.default_delay_ms = delay_ms
        self.reset()

    def reset(self):
        with self.lock:
            self.answers = {step: "normal" for step in STEPS}
            self.delays = {step: self.default_delay_ms for step in STEPS}
            self.received.clear()

    def control(self, step, answer, delay_ms):
        with self.lock:
            for name in (STEPS if step == "all" else (step,)):
                if answer is not None:
                    self.answers[name] = answer
                if delay_ms is not None:
                    self.delays[name] = delay_ms

    def mode(self, step):
        with self.lock:
            return self.answers[step], self.delays[step]

    def record(self, entry):
        with self.lock:
            self.received.append(entry)

    def recorded(self):
        with self.lock:
            return list(self.received)

    def add_checkout(self, checkout):
        checkout_id = secrets.token_hex(16).upper()
        with self.lock:
            self.checkouts[checkout_id] = checkout
            while len(self.checkouts) > MAX_CHECKOUTS:
                self.checkouts.popitem(last=False)
        return checkout_id

    def checkout(self, checkout_id):
        with self.lock:
            found = self.checkouts.get(checkout_id)
            return dict(found) if found else None

    def pay(self, checkout_id, payment):
        """False when the checkout is unknown or already paid."""
        with self.lock:
            found = self.checkouts.get(checkout_id)
            if found is None or found.get("payment") is not None:
                return False
            found["payment"] = payment
            return True


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class GatewayHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoomwireSandboxGateway/1.0"
    timeout = IDLE_TIMEOUT

    def version_string(self):
        return self.server_version

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    # --- request ------------------------------------------------------------------------------

    def serve(self):
        # http.server folds a leading "//" into "/"; the target as sent is in the request line.
        words = self.requestline.split(" ")
        self.target = words[1] if len(words) == 3 else self.path
        path, _, query = self.target.partition("?")
        try:
            body = self.read_body()
            self.query = parse_pairs(query)
            self.form = parse_pairs(body.decode("utf-8")) if self.is_form() else []
        except BadRequest as error:
            return self.reply_json(error.status, result("200.300.404", str(error)))
        except (ValueError, UnicodeDecodeError):
            return self.reply_json(400, result("200.300.404", "malformed variables"))
        try:
            self.route(path)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    def is_form(self):
        kind = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        return kind == "application/x-www-form-urlencoded"

    def read_body(self):
        if self.headers.get("Transfer-Encoding") is not None:
            self.close_connection = True
            raise BadRequest(411, "send the body with a Content-Length")
        lengths = self.headers.get_all("Content-Length") or []
        if not lengths:
            return b""
        if len(set(lengths)) != 1 or not lengths[0].strip().isdigit():
            self.close_connection = True
            raise BadRequest(400, "bad Content-Length")
        length = int(lengths[0])
        if length > BODY_LIMIT:
            self.close_connection = True
            raise BadRequest(413, "body larger than %d bytes" % BODY_LIMIT)
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            raise BadRequest(400, "body ended early")
        return body

    def route(self, path):
        if path.startswith("/control"):
            return self.control(path)
        if self.command == "POST" and CHECKOUT_PATH.fullmatch(path):
            self.remember(path)
            return self.create_checkout()
        if self.command == "GET" and WIDGET_PATH.fullmatch(path):
            return self.widget_script()
        match = PAYMENT_PATH.fullmatch(path)
        if match and self.command == "POST":
            return self.record_payment(match.group(1))
        if match and self.command == "GET":
            self.remember(path)
            return self.payment_result(match.group(1))
        self.reply_json(404, result("200.300.404", "no such resource"))

    def remember(self, path):
        self.server.store.record({
            "method": self.command, "target": self.target, "path": path,
            "query": [list(pair) for pair in self.query],
            "form": [list(pair) for pair in self.form],
            "content_type": self.headers.get("Content-Type", ""),
        })

    def variable(self, pairs, name):
        """The value of the first variable of that name, or None."""
        for key, value in pairs:
            if key == name:
                return value
        return None

    def credentials_ok(self, pairs):
        given = [self.variable(pairs, name) or "" for name in CREDENTIAL_VARS]
        # Every comparison runs, in constant time, so timing tells nothing.
        checks = [hmac.compare_digest(g.encode(), want.encode())
                  for g, want in zip(given, self.server.credentials)]
        return all(checks)

    # --- gateway API --------------------------------------------------------------------------

    def create_checkout(self):
        answer, delay = self.server.store.mode("checkouts")
        self.server.stopping.wait(delay / 1000.0)
        if answer != "normal":
            return self.test_answer(answer, "successfully created checkout")
        if not self.credentials_ok(self.form):
            return self.reply_json(401, result("800.900.300", "invalid authentication information"))
        amount = self.variable(self.form, "amount") or ""
        currency = self.variable(self.form, "currency") or ""
        payment_type = self.variable(self.form, "paymentType") or ""
        errors = []
        if not AMOUNT.fullmatch(amount) or float(amount) <= 0:
            errors.append({"name": "amount", "value": amount,
                           "message": "must be a positive amount with at most two decimals"})
        if not CURRENCY.fullmatch(currency):
            errors.append({"name": "currency", "value": currency,
                           "message": "must be three capital letters"})
        if payment_type not in PAYMENT_TYPES:
            errors.append({"name": "paymentType", "value": payment_type,
                           "message": "must be PA or DB"})
        if errors:
            return self.reply_json(400, result("200.300.400", "invalid or missing parameter",
                                               parameterErrors=errors))
        checkout_id = self.server.store.add_checkout(
            {"amount": amount, "currency": currency, "paymentType": payment_type,
             "payment": None})
        body = {"id": checkout_id}
        body.update(result("000.200.100", "successfully created checkout"))
        self.reply_json(200, body)

    def widget_script(self):
        checkout_id = self.variable(self.query, "checkoutId") or ""
        checkout = self.server.store.checkout(checkout_id)
        config = {"checkoutId": checkout_id, "known": checkout is not None,
                  "paid": bool(checkout and checkout["payment"]),
                  "amount": checkout["amount"] if checkout else "",
                  "currency": checkout["currency"] if checkout else "",
                  "brands": list(BRANDS)}
        # Written into a script: "<" and "&" escaped so no value can end the script element.
        text = json.dumps(config).replace("<", "\\u003c").replace("&", "\\u0026")
        body = ("var SANDBOX_WIDGET = %s;\n" % text).encode() + self.server.widget_script
        self.reply(200, body, "application/javascript; charset=utf-8",
                   extra=[("Cache-Control", "no-store")])

    def record_payment(self, checkout_id):
        checkout = self.server.store.checkout(checkout_id)
        if checkout is None:
            return self.reply_page(404, "Unknown checkout", "This checkout does not exist.")
        target = self.variable(self.form, "shopperResultUrl") or ""
        parts = urllib.parse.urlsplit(target)
        # Only an http(s) address, and nothing that could break the Location header.
        if (parts.scheme not in ("http", "https") or not parts.netloc
                or any(ord(c) < 0x21 or ord(c) == 0x7F for c in target)):
            return self.reply_page(400, "No shop address",
                                   "The payment form carries no shop address to return to.")
        payment = self.judge_card(checkout)
        if not self.server.store.pay(checkout_id, payment):
            return self.reply_page(409, "Already paid", "This checkout has been paid already.")
        resource = "/v1/checkouts/%s/payment" % checkout_id
        separator = "&" if parts.query else "?"
        location = "%s%sid=%s&resourcePath=%s" % (
            target.split("#")[0], separator, checkout_id, urllib.parse.quote(resource, safe=""))
        self.reply(303, b"", "text/plain", extra=[("Location", location)])

    def judge_card(self, checkout):
        number = re.sub(r"[ -]", "", self.variable(self.form, "card.number") or "")
        holder = (self.variable(self.form, "card.holder") or "").strip()[:128]
        month = self.variable(self.form, "card.expiryMonth") or ""
        year = self.variable(self.form, "card.expiryYear") or ""
        cvv = self.variable(self.form, "card.cvv") or ""
        brand = self.variable(self.form, "paymentBrand") or ""
        card = {"bin": number[:6], "last4Digits": number[-4:], "holder": holder,
                "expiryMonth": month, "expiryYear": year}
        base = {"paymentType": checkout["paymentType"], "paymentBrand": brand,
                "amount": checkout["amount"], "currency": checkout["currency"], "card": card}
        known = TEST_CARDS.get(number)
        if known is None:
            return dict(base, code="800.100.151", description="transaction declined (invalid card)")
        if brand and brand != known[0]:
            return dict(base, code="100.100.700",
                        description="invalid cc number/brand combination")
        if not expiry_after_today(month, year):
            return dict(base, code="100.100.303", description="card expired")
        if not re.fullmatch(r"[0-9]{%d}" % known[1], cvv):
            return dict(base, code="100.100.601", description="invalid CVV")
        if not holder:
            return dict(base, code="100.100.402", description="cc/bank account holder not valid")
        base["paymentBrand"] = known[0]
        return dict(base, code="000.100.110",
                    description="Request successfully processed in 'Merchant in Sandbox Test Mode'")

    def payment_result(self, checkout_id):
        answer, delay = self.server.store.mode("payment")
        self.server.stopping.wait(delay / 1000.0)
        if answer != "normal":
            return self.test_answer(answer, "Request successfully processed")
        if not self.credentials_ok(self.query):
            return self.reply_json(401, result("800.900.300", "invalid authentication information"))
        checkout = self.server.store.checkout(checkout_id)
        if checkout is None:
            return self.reply_json(404, result("200.300.404", "no checkout with this id"))
        payment = checkout["payment"]
        if payment is None:
            return self.reply_json(200, result("000.200.000", "transaction pending"))
        body = {"id": secrets.token_hex(16).upper()}
        body.update({key: value for key, value in payment.items()
                     if key not in ("code", "description")})
        body.update(result(payment["code"], payment["description"]))
        self.reply_json(200 if payment["code"].startswith("000.") else 400, body)

    def test_answer(self, answer, success_text):
        """The answer a test asked for, instead of the gateway's own."""
        if answer == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return None
        if answer == "garbage":
            self.close_connection = True
            self.wfile.write(b"\x00\xffNOT HTTP AT ALL\r\n\r\n")
            return None
        if answer == "error-json":
            return self.reply_json(400, result("200.300.404", "sandbox test error"))
        if answer == "error-json-charset":
            return self.reply_json(400, result("200.300.404", "sandbox test error"),
                                   content_type=JSON_CHARSET)
        if answer == "error-html":
            return self.reply_page(500, "Gateway error", "The sandbox gateway failed on request.")
        if answer == "empty":
            return self.reply(200, b"", JSON)
        if answer == "echo":
            return self.reply_json(400, result("200.300.404", "sandbox echo: %s %s" % (
                self.path, urllib.parse.urlencode(self.form))))
        if answer == "huge":
            return self.reply(200, b'{"text": "' + b"x" * self.server.huge_bytes + b'"}', JSON)
        if answer == "drip":
            return self.drip()
        if answer == "blank":
            return self.reply(200, b" \t\r\n \r\n", JSON)
        if answer == "unexpected":
            return self.reply_json(200, result("000.400.000", "transaction pending, review"))
        if answer == "capital":
            return self.reply_json(200, result("000.100.110", success_text.replace(
                "successfully", "Successfully")))
        # no-id
        return self.reply_json(200, result("000.200.100", success_text))

    def drip(self):
        """A gateway that never stalls long enough for a read time-out, yet never finishes."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", JSON)
        self.send_header("Content-Length", str(DRIP_BYTES))
        self.end_headers()
        self.wfile.flush()
        for _ in range(DRIP_BYTES):
            if self.server.stopping.wait(DRIP_INTERVAL):
                return None
            try:
                self.wfile.write(b" ")
                self.wfile.flush()
            except OSError:
                return None
        return None

    # --- test control -------------------------------------------------------------------------

    def control(self, path):
        if not self.server.test_control:
            return self.reply_json(404, result("200.300.404", "no such resource"))
        if path == "/control/received" and self.command == "GET":
            return self.reply_json(200, self.server.store.recorded())
        if path == "/control/reset" and self.command == "POST":
            self.server.store.reset()
            return self.reply_json(200, {"ok": True})
        if path == "/control" and self.command == "POST":
            step = self.variable(self.form, "step") or "all"
            answer = self.variable(self.form, "answer")
            delay = self.variable(self.form, "delay_ms")
            if step not in STEPS + ("all",) or (answer is not None and answer not in ANSWERS):
                return self.reply_json(400, {"error": "step: %s or all; answer: %s"
                                             % ("|".join(STEPS), "|".join(ANSWERS))})
            if delay is not None and (not delay.isdigit() or int(delay) > MAX_DELAY_MS):
                return self.reply_json(400, {"error": "delay_ms: 0 to %d" % MAX_DELAY_MS})
            self.server.store.control(step, answer, int(delay) if delay is not None else None)
            return self.reply_json(200, {"ok": True})
        self.reply_json(404, {"error": "no such control"})

    # --- answers ------------------------------------------------------------------------------

    def reply(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def reply_json(self, status, body, content_type=JSON):
        self.reply(status, json.dumps(body).encode(), content_type)

    def reply_page(self, status, title, text):
        body = ("<!doctype html><html><head><title>%s</title></head><body><h1>%s</h1><p>%s</p>"
                "</body></html>" % (html.escape(title), html.escape(title), html.escape(text)))
        self.reply(status, body.encode(), "text/html; charset=utf-8")

    def log_message(self, format, *args):  # noqa: A002  (http.server's signature)
        # The request line of a payment query carries the credentials: only the path is shown.
        if self.server.verbose:
            sys.stderr.write("gateway.py: %s %s %s\n" % (
                self.command, getattr(self, "target", "").partition("?")[0], args[1:2]))


def expiry_after_today(month, year):
    if not (month.isdigit() and year.isdigit() and len(year) in (2, 4)):
        return False
    month_number, year_number = int(month), int(year)
    if len(year) == 2:
        year_number += 2000
    if not 1 <= month_number <= 12:
        return False
    today = datetime.date.today()
    return (year_number, month_number) >= (today.year, today.month)


class GatewayServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, address, family, shared):
        self.address_family = family
        self.__dict__.update(shared)
        super().__init__(address, GatewayHandler)

    def server_bind(self):
        bind_without_lookup(self)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client that never
        # finishes its handshake holds up only itself.
        request.settimeout(IDLE_TIMEOUT)
        # Answers go out as written: with Nagle's algorithm the body would wait for the client's
        # delayed acknowledgement of the head on a kept connection (about 40 ms).
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            request = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, socket.timeout, ssl.SSLError)):
            return
        print("gateway.py: error on a connection from %s: %r" % (client_address[0], error),
              file=sys.stderr)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="The Loomwire sandbox payment gateway.")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--cert-dir", default=DEFAULT_CERT_DIR)
    parser.add_argument("--settings", default=DEFAULT_SETTINGS,
                        help="settings file with the three gateway credentials")
    parser.add_argument("--delay-ms", type=int, default=0,
                        help="wait this long before each checkout and payment answer")
    parser.add_argument("--test-control", action="store_true",
                        help="serve /control, through which a test steers the answers")
    parser.add_argument("--huge-bytes", type=int, default=HUGE_ANSWER_BYTES,
                        help="the size of the \"huge\" test answer")
    parser.add_argument("--ready-file")
    parser.add_argument("--verbose", action="store_true", help="one line per request on stderr")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port: 0 to 65535")
    if not 0 <= args.delay_ms <= MAX_DELAY_MS:
        parser.error("--delay-ms: 0 to %d" % MAX_DELAY_MS)
    if not 0 <= args.huge_bytes <= MAX_HUGE_ANSWER_BYTES:
        parser.error("--huge-bytes: 0 to %d" % MAX_HUGE_ANSWER_BYTES)
    return args


def main(argv=None):
    args = parse_args(argv)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    try:
        paths = certs.ensure(args.cert_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(paths.server_cert, paths.server_key)
        with open(WIDGET_SCRIPT, "rb") as f:
            widget = f.read()
        shared = {"store": Store(args.delay_ms), "credentials": read_credentials(args.settings),
                  "tls_context": context, "widget_script": widget, "stopping": stopping,
                  "test_control": args.test_control, "verbose": args.verbose,
                  "huge_bytes": args.huge_bytes}
        servers = [GatewayServer(("127.0.0.1", args.port), socket.AF_INET, shared)]
        port = servers[0].server_address[1]
        try:
            servers.append(GatewayServer(("::1", port), socket.AF_INET6, shared))
        except OSError:
            pass  # no IPv6 loopback here, or the port is taken on it
    except (OSError, RuntimeError, ValueError, ssl.SSLError) as error:
        print("gateway.py: cannot start: %s" % error, file=sys.stderr)
        return 1

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05},
                                daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    print("gateway.py: serving https://localhost:%d/" % port, flush=True)
    if args.ready_file:
        write_ready_file(args.ready_file, {"port": port, "pid": os.getpid(),
                                           "ca_file": paths.ca_file})
    while not stopping.wait(0.5):
        pass
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
