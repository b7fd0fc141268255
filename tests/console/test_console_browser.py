"""The operator's console in a real browser: headless Chromium driven through chromium-driver.
Exits 77 (ctest's skip) with a message when the browser or selenium is absent."""
import http.server
import os
import shutil
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
import console_server  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
SHOTS = os.environ.get("HILO_CONSOLE_SCREENSHOTS", os.path.join(console_server.BUILD, "console-screenshots"))
HOSTILE = "<script>alert(1)</script><img src=x onerror=alert(2)> O'Brien & \"Co\""

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    MISSING = None if os.path.exists(CHROMIUM) and os.path.exists(DRIVER) else "chromium or chromium-driver"
except ImportError:
    MISSING = "python3-selenium"


class ConsoleInABrowser(unittest.TestCase):
    def setUp(self):
        # A short health step, so that the panel has a few minutes' worth of points within seconds.
        self.server = console_server.Server(extra=("--console-sample-ms", "200"))
        self.addCleanup(self.server.stop)
        self.server.add_operator("alice", "reviewer")
        self.server.add_operator("victor", "viewer")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                    "--window-size=1280,900"):
            options.add_argument(arg)
        self.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.addCleanup(self.browser.quit)
        self.browser.implicitly_wait(2)
        os.makedirs(SHOTS, exist_ok=True)

    def shot(self, name):
        path = os.path.join(SHOTS, name + ".png")
        self.browser.save_screenshot(path)
        print("screenshot:", path)

    def open(self, path):
        self.browser.get(self.server.url + path)

    def none_of(self, css):
        self.browser.implicitly_wait(0)
        try:
            return self.browser.find_elements(By.CSS_SELECTOR, css) == []
        finally:
            self.browser.implicitly_wait(2)

    def click(self, element_id=None, element=None):
        """Clicks and waits for the page it leads to (a click does not wait for a form's answer)."""
        page = self.browser.find_element(By.TAG_NAME, "html")
        (element or self.browser.find_element(By.ID, element_id)).click()

        def left(_):
            # The old page is gone once its root can no longer be asked about; depending on how far
            # the browser got, the answer is a stale element or an inspector error for its node.
            try:
                page.tag_name
                return False
            except WebDriverException:
                return True

        WebDriverWait(self.browser, 10).until(left)

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def sign_in(self, name, password=console_server.PASSWORD):
        self.open("/console/sign-in")
        self.browser.find_element(By.ID, "name").send_keys(name)
        self.browser.find_element(By.ID, "password").send_keys(password)
        self.click("sign-in")

    def test_a_reviewer_finds_a_request_approves_it_and_marks_it_sent(self):
        self.server.paid_request("device-1", full_name=HOSTILE)
        self.server.paid_request("device-2", full_name="Ravi K")  # the same PayPal account
        self.sign_in("alice", "wrong password!")
        self.assertIn("wrong password", self.text("message"))
        self.sign_in("alice")
        self.assertEqual(self.text("who"), "alice (reviewer)")
        for i in range(30):  # some traffic for the panel to chart
            self.server.player("busy-%d" % (i % 5))
        self.open("/console")
        WebDriverWait(self.browser, 10).until(
            lambda b: int(b.find_element(By.ID, "health").get_attribute("data-samples") or 0) >= 10)
        self.shot("console-health")

        self.click(element=self.browser.find_element(By.LINK_TEXT, "Payouts"))
        Select(self.browser.find_element(By.ID, "filter-state")).select_by_value("requested")
        self.click("filter")
        self.assertIn("2 of 2 requests", self.text("count"))
        self.shot("console-payouts")
        # Hostile posted text shows as text: no script ran, no element was made of it.
        self.assertIn(HOSTILE, self.text("payouts"))
        self.assertTrue(self.none_of("#payouts img"))
        with self.assertRaises(NoAlertPresentException):
            self.browser.switch_to.alert.text

        hostile_row = [r for r in self.browser.find_elements(By.CSS_SELECTOR, "#payouts tr") if "Asha" in r.text
                       or "O'Brien" in r.text][0]
        self.click(element=hostile_row.find_element(By.CSS_SELECTOR, "a.request"))
        self.assertEqual(self.text("full-name"), HOSTILE)
        self.assertEqual(self.text("state"), "requested")
        self.assertIn("Reject (refund 2000 CO)", self.text("reject"))
        self.browser.set_window_size(1280, 1500)
        self.shot("console-request")
        self.browser.set_window_size(1280, 900)
        self.browser.find_element(By.ID, "note-approve").send_keys("checked <b>by hand</b>")
        self.click("approve")
        self.assertEqual(self.text("banner"), "Approved.")
        self.assertEqual(self.text("state"), "approved")
        self.assertEqual(self.text("note"), "checked <b>by hand</b>")
        self.browser.find_element(By.ID, "note-sent").send_keys("paid")
        self.click("sent")
        self.assertEqual(self.text("state"), "sent")
        history = self.text("history")
        self.assertIn("alice requested approved", history)
        self.assertIn("alice approved sent paid", history)
        self.shot("console-request-sent")
        states = sorted(r["state"] for r in self.server.requests())
        self.assertEqual(states, ["requested", "sent"])

        self.click(element=self.browser.find_element(By.LINK_TEXT, "Players"))
        self.browser.find_element(By.ID, "q").send_keys("device-1")
        self.click("find")
        self.assertIn("CO 0", self.text("player"))
        self.assertIn("shared-account", self.text("player-flags"))
        self.shot("console-player")

    def test_a_request_that_changed_meanwhile_is_refused_with_its_state(self):
        self.server.paid_request("device-1")
        request_id = self.server.requests()[0]["id"]
        self.sign_in("alice")
        self.open("/console/payouts/" + request_id)
        # Another operator approves it from the command line while this page is open.
        r = self.server.command("payouts", "--data-dir", self.server.data, "approve", request_id, "--operator", "bob")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.click("reject")
        self.assertIn("Not done", self.text("banner"))
        self.assertEqual(self.text("state"), "approved")
        self.shot("console-changed-meanwhile")
        self.assertEqual(self.server.requests()[0]["state"], "approved")

    def test_a_viewer_may_only_look(self):
        self.server.paid_request("device-1")
        request_id = self.server.requests()[0]["id"]
        self.sign_in("victor")
        self.open("/console/payouts/" + request_id)
        self.assertIn("may only look", self.text("view-only"))
        self.assertTrue(self.none_of("#approve"))
        self.shot("console-viewer")
        # A forged payout post (no session) is refused, recorded, and shown to the operator as text.
        form = "FullNameFieldValue=%s&DollarAmountValue=1" % urllib.parse.quote(HOSTILE)
        status, _, _ = self.server.request("POST", "/PaypalPayout.php", form,
                                           {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 401)
        self.click(element=self.browser.find_element(By.LINK_TEXT, "Refused posts"))
        refusals = self.text("refusals")
        self.assertIn("NotAuthenticated", refusals)
        self.assertIn("FullNameFieldValue = " + HOSTILE, refusals)
        self.assertTrue(self.none_of("#refusals img"))
        self.shot("console-refused")

    def test_a_forged_cross_site_post_is_refused(self):
        self.server.paid_request("device-1")
        request_id = self.server.requests()[0]["id"]
        self.sign_in("alice")
        target = self.server.url + "/console/payouts/" + request_id + "/approve"
        page = ('<html><body><form id="f" method="post" action="%s"><input name="note" value="forged">'
                '<input name="csrf" value="guess"></form><script>document.getElementById("f").submit()</script>'
                '</body></html>' % target).encode()

        class Attacker(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        # Threaded: the browser opens spare connections that would hold a one-at-a-time server.
        attacker = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Attacker)
        attacker.daemon_threads = True
        threading.Thread(target=attacker.serve_forever, daemon=True).start()
        self.addCleanup(attacker.server_close)
        self.addCleanup(attacker.shutdown)
        self.browser.get("http://127.0.0.1:%d/" % attacker.server_address[1])
        self.assertIn("did not come from this console", self.text("refused"))
        self.shot("console-forged-post")
        self.assertEqual(self.server.requests()[0]["state"], "requested")

    def test_a_players_ticket_never_opens_the_console(self):
        _, ticket = self.server.player("device-1")
        self.open("/console/sign-in")
        self.browser.add_cookie({"name": "hilo_console", "value": ticket, "path": "/console"})
        self.open("/console/payouts")
        self.assertTrue(self.browser.current_url.endswith("/console/sign-in"), self.browser.current_url)
        self.assertTrue(self.none_of("#who"))
        self.shot("console-sign-in")


if __name__ == "__main__":
    if MISSING:
        print("skipped: %s is not installed (scripts/setup.sh installs it)" % MISSING)
        sys.exit(77)
    unittest.main(verbosity=2)
