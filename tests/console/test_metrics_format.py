"""GET /metrics read by Prometheus's own text-format parser, and its figures moving with traffic.
Exits 77 (ctest's skip) with a message when python3-prometheus-client is absent."""
import http.client
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import console_server  # noqa: E402

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    text_string_to_metric_families = None


def scrape(server):
    status, text, res = server.request("GET", "/metrics")
    assert status == 200, text
    assert res.getheader("Content-Type").startswith("text/plain; version=0.0.4")
    samples = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return samples


def value(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))), 0)


class MetricsFormat(unittest.TestCase):
    def setUp(self):
        self.server = console_server.Server()
        self.addCleanup(self.server.stop)

    def test_parses_and_counters_move_with_traffic(self):
        before = scrape(self.server)
        op = "LoginWithDeviceId"
        for i in range(7):
            self.server.player("metrics-%d" % i)
        self.server.api(op, {"titleId": "NOT-OURS", "androidDeviceId": "x", "createAccount": True})
        self.server.request("GET", "/no/such/path")
        self.server.paid_request("metrics-payer")
        # A connection held open shows among the open ones.
        held = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        held.request("GET", "/remote-config")
        held.getresponse().read()
        self.addCleanup(held.close)
        after = scrape(self.server)

        ok_before = value(before, "hilo_requests_total", operation=op, status="200")
        self.assertEqual(value(after, "hilo_requests_total", operation=op, status="200") - ok_before, 8)
        refused = [k for k in after if k[0] == "hilo_requests_total" and dict(k[1]).get("operation") == op
                   and dict(k[1])["status"] != "200"]
        self.assertEqual(len(refused), 1, refused)
        self.assertEqual(value(after, "hilo_requests_total", operation="other", status="404"), 1)
        self.assertEqual(value(after, "hilo_requests_total", operation="payout_form", status="200"), 1)
        # The histogram: +Inf bucket = count, buckets never fall, the sum is some time.
        count = value(after, "hilo_request_duration_seconds_count", operation=op)
        self.assertEqual(count, 9)
        self.assertEqual(value(after, "hilo_request_duration_seconds_bucket", operation=op, le="+Inf"), count)
        buckets = sorted((float(dict(k[1])["le"]), v) for k, v in after.items()
                         if k[0] == "hilo_request_duration_seconds_bucket" and dict(k[1])["operation"] == op)
        self.assertEqual([v for _, v in buckets], sorted(v for _, v in buckets))
        self.assertGreater(value(after, "hilo_request_duration_seconds_sum", operation=op), 0)
        self.assertEqual(value(after, "hilo_payouts", state="requested") - value(before, "hilo_payouts", state="requested"), 1)
        self.assertGreaterEqual(value(after, "hilo_open_connections"), 2)  # the held one and the scrape's
        self.assertIn(("hilo_sign_ins_throttled_total", (("who", "operator"),)), after)
        # The stores: the sign-ins and the purchase committed, each commit flushed.
        def store_total(samples, name):
            return sum(v for k, v in samples.items() if k[0] == name)
        self.assertGreaterEqual(store_total(after, "hilo_store_changes_total")
                                - store_total(before, "hilo_store_changes_total"), 8)
        self.assertGreater(store_total(after, "hilo_store_commits_total"), store_total(before, "hilo_store_commits_total"))
        self.assertGreater(store_total(after, "hilo_store_flush_seconds_total"), 0)
        self.assertIn(("hilo_store_queue_depth", (("store", "shard0"),)), after)

    def test_throttled_operator_sign_ins_are_counted(self):
        self.server.add_operator("alice")
        throttled = 0
        for _ in range(8):
            status, _, _ = self.server.request("POST", "/console/sign-in", "pre=x&name=alice&password=nope",
                                               {"Content-Type": "application/x-www-form-urlencoded",
                                                "Cookie": "hilo_console_pre=x"})
            throttled += status == 429
        after = scrape(self.server)
        self.assertGreaterEqual(throttled, 3)
        self.assertEqual(value(after, "hilo_sign_ins_throttled_total", who="operator"), throttled)
        self.assertEqual(value(after, "hilo_console_sign_ins_total", result="throttled"), throttled)


class ConsoleOnItsOwnAddress(unittest.TestCase):
    def test_the_console_and_metrics_leave_the_main_port(self):
        server = console_server.Server(extra=("--console-bind", "127.0.0.1:0"))
        self.addCleanup(server.stop)
        line = server.proc.stdout.readline()
        self.assertIn("console on", line)
        port = int(line.split()[-1].rsplit(":", 1)[1].split("/")[0])
        self.assertEqual(server.request("GET", "/metrics")[0], 404)
        self.assertEqual(server.request("GET", "/console/sign-in")[0], 404)
        own = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(own.close)
        own.request("GET", "/metrics")
        res = own.getresponse()
        self.assertEqual(res.status, 200)
        self.assertTrue(list(text_string_to_metric_families(res.read().decode())))
        own.request("GET", "/api/GetServerTime")
        self.assertEqual(own.getresponse().status, 404)  # no game traffic there


if __name__ == "__main__":
    if text_string_to_metric_families is None:
        print("skipped: python3-prometheus-client is not installed (scripts/setup.sh installs it)")
        sys.exit(77)
    unittest.main(verbosity=2)
