"""The executable as the bridge benchmarks meet it: started headless in test mode, and asked over
its end-to-end bridge (HTTP on the loopback, one kept-alive connection)."""
import http.client
import json
import os
import subprocess
import sys


class Bridge:
    def __init__(self, port, token):
        self.connection = http.client.HTTPConnection("127.0.0.1", port)
        self.port = port
        self.token = token

    def reply(self, command, arguments):
        """The bridge's whole answer: "ok" with "result", or "error"."""
        return json.loads(self.reply_text(command, arguments))

    def reply_text(self, command, arguments):
        """The bridge's answer as it came, to its last byte, not parsed."""
        body = json.dumps(arguments)
        headers = {"Host": f"127.0.0.1:{self.port}", "X-Kendrivel-Token": self.token,
                   "Content-Type": "application/json"}
        try:
            self.connection.request("POST", "/invoke/" + command, body=body, headers=headers)
            answer = self.connection.getresponse().read()
        except (ConnectionError, http.client.HTTPException):
            # The server closes a kept-alive connection left idle (while a slow peer runs).
            self.connection.close()
            self.connection = http.client.HTTPConnection("127.0.0.1", self.port)
            self.connection.request("POST", "/invoke/" + command, body=body, headers=headers)
            answer = self.connection.getresponse().read()
        return answer

    def result_of(self, command, arguments):
        """The command's result; the benchmark stops when the command failed."""
        reply = self.reply(command, arguments)
        if not reply.get("ok"):
            sys.exit(f"{command} {arguments} failed: {reply.get('error')}")
        return reply["result"]


def start_app(executable, home, data_dir=None):
    """Starts the executable under a home of its own, on the catalogue of `data_dir` (else the
    home's own), and answers the process and its bridge."""
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state",
               XDG_CACHE_HOME=home + "/cache", KENDRIVEL_E2E="1", KENDRIVEL_E2E_HEADLESS="1",
               KENDRIVEL_E2E_BRIDGE="127.0.0.1:0")
    env.pop("XDG_RUNTIME_DIR", None)
    env.pop("KENDRIVEL_DATA_DIR", None)
    if data_dir:
        env["KENDRIVEL_DATA_DIR"] = data_dir
    app = subprocess.Popen([executable], env=env, stdout=subprocess.PIPE, text=True)
    line = ""
    while not line.startswith("E2E bridge http://127.0.0.1:"):
        line = app.stdout.readline()
        if not line:
            sys.exit("the executable ended before its bridge started")
    address, token = line.split()[2], line.split("token=")[1].strip()
    return app, Bridge(int(address.rstrip("/").rsplit(":", 1)[1]), token)
