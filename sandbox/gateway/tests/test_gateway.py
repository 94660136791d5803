"""The sandbox payment gateway, checked with the standard library's HTTPS client."""

import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

GATEWAY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "gateway.py")
START_WAIT = 20.0
IO_TIMEOUT = 20.0
USER, PASSWORD, ENTITY = "0123456789abcdef0123456789abcdef", "Ab3dE6gH9k", "f" * 32
CREDENTIALS = [("authentication.userId", USER), ("authentication.password", PASSWORD),
               ("authentication.entityId", ENTITY)]
ORDER = CREDENTIALS + [("amount", "12.50"), ("currency", "CHF"), ("paymentType", "PA")]
VISA = [("card.number", "4200000000000000"), ("card.holder", "Jane Roe"),
        ("card.expiryMonth", "12"), ("card.expiryYear", str(time.gmtime().tm_year + 2)),
        ("card.cvv", "123"), ("paymentBrand", "VISA")]
SHOP = "https://localhost:1/prg/CheckoutResult"


class RunningGateway:
    def __init__(self):
        base = os.environ.get("LW_TEST_SCRATCH") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(prefix="gateway-test-", dir=base)
        path = self.dir.name
        settings = os.path.join(path, "webcheckout.settings")
        with open(settings, "w", encoding="ascii") as f:
            f.write("# test\ngatewayUserId = %s\ngatewayPassword=%s\ngatewayEntityId = %s\n"
                    "gatewayBaseUrl = https://localhost:1/\n" % (USER, PASSWORD, ENTITY))
        ready = os.path.join(path, "ready.json")
        self.output = open(os.path.join(path, "output.txt"), "w+b")
        self.process = subprocess.Popen(
            [sys.executable, GATEWAY, "--cert-dir", os.path.join(path, "certs"), "--settings",
             settings, "--test-control", "--ready-file", ready],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output)
        deadline = time.monotonic() + START_WAIT
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("gateway.py did not start")
            time.sleep(0.02)
        with open(ready, encoding="ascii") as f:
            self.info = json.load(f)
        self.tls = ssl.create_default_context(cafile=self.info["ca_file"])

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()
        self.dir.cleanup()

    def request(self, method, target, pairs=None):
        """(status, content type, body text, headers) of one request on a new connection."""
        connection = http.client.HTTPSConnection("localhost", self.info["port"],
                                                 timeout=IO_TIMEOUT, context=self.tls)
        try:
            headers, body = {}, None
            if pairs is not None:
                body = urllib.parse.urlencode(pairs)
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            connection.request(method, target, body=body, headers=headers)
            response = connection.getresponse()
            text = response.read().decode("utf-8")
            return response.status, response.getheader("Content-Type"), text, response
        finally:
            connection.close()

    def checkout(self, pairs=ORDER):
        return self.request("POST", "/v1/checkouts", pairs)

    def result_target(self, checkout_id, credentials=CREDENTIALS, slashes="/"):
        return "%sv1/checkouts/%s/payment?%s" % (slashes, checkout_id,
                                                 urllib.parse.urlencode(credentials))

    def control(self, **fields):
        status, _, text, _ = self.request("POST", "/control", list(fields.items()))
        assert status == 200, text


class GatewayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gateway = RunningGateway()

    @classmethod
    def tearDownClass(cls):
        cls.gateway.close()

    def setUp(self):
        self.gateway.request("POST", "/control/reset", [])

    def new_checkout(self):
        status, kind, text, _ = self.gateway.checkout()
        self.assertEqual((status, kind), (200, "application/json"), text)
        self.assertIn("successfully created checkout", text)
        return json.loads(text)["id"]

    def pay(self, checkout_id, card=VISA):
        return self.gateway.request("POST", "/v1/checkouts/%s/payment" % checkout_id,
                                    card + [("shopperResultUrl", SHOP)])

    def test_checkout_creation_checks_credentials_and_order(self):
        checkout_id = self.new_checkout()
        self.assertRegex(checkout_id, "^[0-9A-F]{32}$")
        refused = {
            "wrong password": [(k, "x" if k == "authentication.password" else v) for k, v in ORDER],
            "zero amount": [(k, "0.00" if k == "amount" else v) for k, v in ORDER],
            "lower-case currency": [(k, "chf" if k == "currency" else v) for k, v in ORDER],
            "no payment type": ORDER[:-1],
        }
        for why, pairs in refused.items():
            with self.subTest(why):
                status, kind, text, _ = self.gateway.checkout(pairs)
                self.assertIn(status, (400, 401))
                self.assertEqual(kind, "application/json")
                self.assertNotIn("successfully", text)

    def test_records_the_posted_variables_in_order(self):
        self.new_checkout()
        status, _, text, _ = self.gateway.request("GET", "/control/received")
        self.assertEqual(status, 200)
        received = json.loads(text)
        self.assertEqual(len(received), 1)
        self.assertEqual(received[0]["method"], "POST")
        self.assertEqual([tuple(pair) for pair in received[0]["form"]], ORDER)

    def test_visa_payment_then_result_at_a_double_slash_path(self):
        checkout_id = self.new_checkout()
        _, kind, script, _ = self.gateway.request(
            "GET", "/v1/paymentWidgets.js?checkoutId=" + checkout_id)
        self.assertTrue(kind.startswith("application/javascript"))
        self.assertIn('"checkoutId": "%s", "known": true' % checkout_id, script)

        status, _, _, response = self.pay(checkout_id)
        self.assertEqual(status, 303)
        location = urllib.parse.urlsplit(response.getheader("Location"))
        self.assertEqual(location._replace(query="").geturl(), SHOP)
        self.assertEqual(dict(urllib.parse.parse_qsl(location.query))["resourcePath"],
                         "/v1/checkouts/%s/payment" % checkout_id)

        status, kind, text, _ = self.gateway.request(
            "GET", self.gateway.result_target(checkout_id, slashes="//"))
        self.assertEqual((status, kind), (200, "application/json"), text)
        self.assertIn("Request successfully processed", text)
        received = json.loads(self.gateway.request("GET", "/control/received")[2])
        self.assertTrue(received[-1]["target"].startswith("//v1/checkouts/"))
        self.assertEqual([tuple(p) for p in received[-1]["query"]], CREDENTIALS)

    def test_payment_results_that_are_not_success(self):
        paid_other = self.new_checkout()
        self.pay(paid_other, [(k, "4111111111111111" if k == "card.number" else v)
                              for k, v in VISA])
        pending = self.new_checkout()
        cases = {
            "card outside the table": (paid_other, CREDENTIALS, 400, "declined"),
            "not paid yet": (pending, CREDENTIALS, 200, "pending"),
            "unknown id": ("0" * 32, CREDENTIALS, 404, "no checkout"),
            "wrong credentials": (pending, CREDENTIALS[:2], 401, "authentication"),
        }
        for why, (checkout_id, credentials, want_status, want_text) in cases.items():
            with self.subTest(why):
                status, kind, text, _ = self.gateway.request(
                    "GET", self.gateway.result_target(checkout_id, credentials))
                self.assertEqual((status, kind), (want_status, "application/json"))
                self.assertIn(want_text, text)
                self.assertNotIn("successfully processed", text)

    def test_payment_returns_only_to_a_plain_web_address(self):
        checkout_id = self.new_checkout()
        for target in ("javascript:alert(1)", "https://shop/\r\nSet-Cookie: a=b", ""):
            with self.subTest(target):
                status, _, _, _ = self.gateway.request(
                    "POST", "/v1/checkouts/%s/payment" % checkout_id,
                    VISA + [("shopperResultUrl", target)])
                self.assertEqual(status, 400)

    def test_a_checkout_is_paid_once(self):
        checkout_id = self.new_checkout()
        self.assertEqual(self.pay(checkout_id)[0], 303)
        self.assertEqual(self.pay(checkout_id)[0], 409)

    def test_test_control_answers(self):
        cases = {
            "error-json": (400, "application/json"),
            "error-json-charset": (400, "application/json; charset=UTF-8"),
            "error-html": (500, "text/html; charset=utf-8"),
            "empty": (200, "application/json"),
            "capital": (200, "application/json"),
        }
        for answer, (want_status, want_kind) in cases.items():
            with self.subTest(answer):
                self.gateway.control(step="checkouts", answer=answer)
                status, kind, text, _ = self.gateway.checkout()
                self.assertEqual((status, kind), (want_status, want_kind))
                self.assertNotIn("successfully created", text)
        self.gateway.control(step="checkouts", answer="drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
            self.gateway.checkout()
        self.gateway.control(step="checkouts", answer="normal")
        self.new_checkout()


if __name__ == "__main__":
    unittest.main()
