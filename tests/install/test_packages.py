#!/usr/bin/python3
"""The Debian packages as an operator and a player get them: built from the release build,
unpacked far from the checkout, the server started with its shipped configuration, a player's
coins backed up while it serves and found again in a restored data folder, and the game's demo
reaching its home screen. Usage: test_packages.py BUILD_DIR SOURCE_DIR"""
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import urllib.request

build_dir, source_dir = (os.path.realpath(p) for p in sys.argv[1:3])
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


# Far from the checkout: not under it, nor under the folder that holds it.
base = next(d for d in ("/tmp", "/var/tmp", os.path.expanduser("~"))
            if not (d + "/").startswith(os.path.dirname(source_dir) + "/"))
work = tempfile.mkdtemp(prefix="hilo-packages-", dir=base)
assert not work.startswith(os.path.dirname(source_dir) + "/"), work
root = os.path.join(work, "root")
# Nothing of the build machine's environment points the binaries at the checkout.
clean_env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"), "LANG": "C.UTF-8"}
servers = []


class Server:
    def __init__(self, data_dir):
        out = open(os.path.join(work, "server-%d.log" % len(servers)), "w+")
        self.proc = subprocess.Popen(
            [root + "/usr/bin/hilo-server", "serve", "--config", root + "/etc/hilo-server",
             "--data-dir", data_dir, "--port", "0"],
            cwd=work, env=clean_env, stdout=subprocess.PIPE, stderr=out, text=True)
        servers.append(self)
        line = self.proc.stdout.readline()
        if "listening on " not in line:
            out.seek(0)
            raise RuntimeError("the server did not start: " + line + out.read())
        self.url = line.split("listening on ", 1)[1].strip()

    def post(self, op, body, ticket=None, key=None):
        req = urllib.request.Request(self.url + "/api/" + op, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        if ticket:
            req.add_header("X-Session-Ticket", ticket)
        if key:
            req.add_header("Idempotency-Key", key)
        with urllib.request.urlopen(req, timeout=10) as res:
            return json.load(res)

    def sign_in(self, device):
        return self.post("LoginWithDeviceId", {"titleId": "HILO7D", "androidDeviceId": device, "createAccount": True})

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=30)


try:
    os.makedirs(clean_env["HOME"])
    # The packages, as scripts/package.sh makes them.
    packages = os.path.join(work, "packages")
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages,
        cwd=build_dir)
    debs = sorted(glob.glob(packages + "/*.deb"))
    names = sorted(os.path.basename(d).split("_")[0] for d in debs)
    check(names == ["hilo", "hilo-server"], "cpack makes the packages hilo and hilo-server: %s" % names)
    for deb in debs:
        run("dpkg-deb", "-x", deb, root)
        depends = run("dpkg-deb", "-f", deb, "Depends").stdout
        check("libsqlite3" in depends and "libc6" in depends,
              "%s depends on the libraries it links: %s" % (os.path.basename(deb), depends.strip()))
    server_deb = [d for d in debs if os.path.basename(d).startswith("hilo-server_")][0]
    contents = run("dpkg-deb", "-c", server_deb).stdout
    for path in ["./usr/bin/hilo-server", "./etc/hilo-server/title.json", "./etc/hilo-server/server.env",
                 "./usr/lib/systemd/system/hilo-server.service"]:
        check(path in contents, "hilo-server ships " + path)
    control = os.path.join(work, "control")
    run("dpkg-deb", "-e", server_deb, control)
    check("/etc/hilo-server/title.json" in open(control + "/conffiles").read(), "its /etc files are conffiles")
    unit = open(root + "/usr/lib/systemd/system/hilo-server.service").read()
    check("User=hilo-server" in unit and "StateDirectoryMode=0700" in unit and "--config /etc/hilo-server" in unit,
          "the unit runs as hilo-server on /var/lib/hilo-server (0700) with /etc/hilo-server")

    # No path of the checkout or the build folder inside what is installed.
    for binary in ["hilo", "hilo-server"]:
        text = run("strings", "-a", root + "/usr/bin/" + binary).stdout
        leaks = sorted({l for l in text.splitlines() if source_dir in l or build_dir in l})
        check(not leaks, "strings of %s hold no path of the checkout %s" % (binary, leaks[:3]))
    for binary in ["hilo", "hilo-server"]:
        line = run(root + "/usr/bin/" + binary, "--version", env=clean_env, cwd=work).stdout.strip()
        check(line.startswith(binary + " ") and "(commit " in line, "%s --version: %s" % (binary, line))
    helptext = run(root + "/usr/bin/hilo-server", "serve", "--help", env=clean_env, cwd=work).stdout
    check(root + "/usr/share/hilo-server/config" in helptext,
          "the installed server's default configuration is its own share/hilo-server/config")

    # A player's coins, a backup while the server serves (and writes for another player), a restore.
    data = os.path.join(work, "data")
    first = Server(data)
    player = first.sign_in("install-test-device")
    granted = first.post("AddCurrency", {"currencyCode": "CO", "amount": 250}, player["sessionTicket"], "grant-1")
    other = first.sign_in("install-test-other")
    stop = threading.Event()
    grants_meanwhile = [0]

    def keep_granting():
        while not stop.is_set():
            first.post("AddCurrency", {"currencyCode": "CO", "amount": 1}, other["sessionTicket"],
                       "busy-%d" % grants_meanwhile[0])
            grants_meanwhile[0] += 1

    busy = threading.Thread(target=keep_granting)
    busy.start()
    backup = os.path.join(work, "backup")
    try:
        said = run(root + "/usr/bin/hilo-server", "backup", "--data-dir", data, "--to", backup, env=clean_env, cwd=work)
    finally:
        stop.set()
        busy.join()
    check(first.proc.poll() is None, "the server serves on through the backup (%d grants meanwhile): %s"
          % (grants_meanwhile[0], said.stdout.strip()))
    check(first.stop() == 0, "SIGTERM stops the server cleanly")

    restored = os.path.join(work, "restored")
    run(root + "/usr/bin/hilo-server", "restore", "--from", backup, "--data-dir", restored, env=clean_env, cwd=work)
    check(stat.S_IMODE(os.stat(restored).st_mode) == 0o700
          and all(stat.S_IMODE(os.stat(f).st_mode) == 0o600 for f in glob.glob(restored + "/*.db")),
          "the restored folder is 0700, its files 0600")
    second = Server(restored)
    again = second.sign_in("install-test-device")
    check(again["playerId"] == player["playerId"] and not again["newlyCreated"],
          "the restored folder knows the player")
    balances = second.post("GetInventory", {}, again["sessionTicket"])["balances"]
    check(balances.get("CO") == granted["balance"],
          "the restored folder holds the granted coins: %s, after the grant %s" % (balances.get("CO"), granted["balance"]))
    again_other = second.sign_in("install-test-other")
    check(not again_other["newlyCreated"], "and the player granted to during the backup")
    second.stop()

    # The game's demo from the unpacked package, to its home screen.
    demo_env = dict(clean_env, XDG_DATA_HOME=os.path.join(work, "xdg"))
    demo = subprocess.run([root + "/usr/bin/hilo", "--demo"], env=demo_env, cwd=work, capture_output=True,
                          text=True, timeout=180)
    check(demo.returncode == 0 and "screen: HomeScene" in demo.stdout,
          "the installed hilo --demo reaches its home screen (exit %d)%s"
          % (demo.returncode, "" if demo.returncode == 0 else ": " + (demo.stdout + demo.stderr)[-2000:]))
finally:
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.wait()
    if failures:
        print("kept for a look: " + work)
        for log in sorted(glob.glob(work + "/server-*.log")):
            print("--- " + log + "\n" + open(log).read()[-3000:])
    else:
        shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
