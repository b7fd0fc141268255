"""A hilo-server of the test's own (fresh data folder, free port) and the requests a test needs to
fill it: players, coins, purchases, payout posts, operators."""
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import urllib.parse

BUILD = os.environ.get("HILO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
BINARY = os.path.join(BUILD, "hilo-server")
TITLE = "HILO7D"
PASSWORD = "correct horse battery"


class Server:
    def __init__(self, extra=()):
        self.dir = tempfile.mkdtemp(prefix="hilo-console-")
        self.data = os.path.join(self.dir, "data")
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.proc = subprocess.Popen([BINARY, "serve", "--data-dir", self.data, "--port", "0", *extra],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        if "listening on" not in line:
            self.stop()
            raise RuntimeError("hilo-server did not start: " + line)
        self.url = line.split()[-1]
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def command(self, *args, stdin=None):
        return subprocess.run([BINARY, *args], input=stdin, capture_output=True, text=True, timeout=60)

    def add_operator(self, name, role="reviewer", password=PASSWORD):
        r = self.command("operators", "add", name, "--role", role, "--data-dir", self.data, stdin=password + "\n")
        assert r.returncode == 0, r.stderr

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.read().decode("utf-8", "replace"), res
        finally:
            conn.close()

    def api(self, operation, body, ticket=None):
        headers = {"Content-Type": "application/json"}
        if ticket:
            headers["X-Session-Ticket"] = ticket
        status, text, _ = self.request("POST", "/api/" + operation, json.dumps(body), headers)
        return status, json.loads(text) if text else {}

    def player(self, device):
        status, body = self.api("LoginWithDeviceId", {"titleId": TITLE, "androidDeviceId": device, "createAccount": True})
        assert status == 200, body
        return body["playerId"], body["sessionTicket"]

    def paid_request(self, device, full_name="Asha Rao", email="asha@example.com"):
        """A player who buys the 1 USD payout and posts the PayPal form for it; answers (player, ticket)."""
        player, ticket = self.player(device)
        assert self.api("AddCurrency", {"currencyCode": "CO", "amount": 2000}, ticket)[0] == 200
        status, body = self.api("PurchaseCatalogItem",
                                {"itemId": "1 USD For Tier 1 Countries", "price": 2000, "currencyCode": "CO"}, ticket)
        assert status == 200, body
        form = urllib.parse.urlencode([
            ("FullNameFieldValue", full_name), ("PaypalEmailFieldValue", email), ("DollarAmountValue", "1"),
            ("PlayfabIdValue", player), ("UserCountryValue", "United States"),
            ("UserPayoutDateValue", "3/7/2024 9:05:41 PM"), ("GameNameValue", "Hi-Lo Dice")])
        status, text, _ = self.request("POST", "/PaypalPayout.php", form, {
            "Content-Type": "application/x-www-form-urlencoded", "X-Session-Ticket": ticket})
        assert status == 200, text
        return player, ticket

    def requests(self):
        r = self.command("payouts", "--data-dir", self.data, "list", "--format", "json")
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["requests"]
