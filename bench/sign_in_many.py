#!/usr/bin/python3
"""Signs in COUNT new device players on BASE over a few keep-alive connections and prints each
one's session ticket as a line of a Lua table ("  \"ticket\",")."""
import http.client
import json
import sys
import threading
import urllib.parse

base, tag, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
workers = int(sys.argv[4]) if len(sys.argv) > 4 else 16
url = urllib.parse.urlsplit(base)
tickets = [None] * count
failed = []


def work(first):
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    for i in range(first, count, workers):
        body = json.dumps({"titleId": "HILO7D", "androidDeviceId": f"load-{tag}-{i}", "createAccount": True})
        for _ in range(3):
            try:
                conn.request("POST", "/api/LoginWithDeviceId", body, {"Content-Type": "application/json"})
                reply = conn.getresponse()
                data = reply.read()
                if reply.status == 200:
                    tickets[i] = json.loads(data)["sessionTicket"]
                    break
            except (OSError, http.client.HTTPException):
                conn.close()
                conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        else:
            failed.append(i)


threads = [threading.Thread(target=work, args=(w,)) for w in range(workers)]
for t in threads:
    t.start()
for t in threads:
    t.join()
if failed:
    sys.exit(f"{len(failed)} of {count} sign-ins failed")
sys.stdout.write("".join(f'  "{t}",\n' for t in tickets))
