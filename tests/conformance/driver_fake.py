"""The fake backend's driver: each row runs the real policies on the recording fake inside
quillbox-conformance-fake (fake_driver.cpp), one process per row, a JSON line per step.

    suite.py fake PATH/TO/quillbox-conformance-fake
"""

import json
import shutil
import subprocess
import tempfile
from pathlib import Path

import suite


def setup(args):
    if len(args) != 1:
        raise SystemExit("driver_fake: give the path of quillbox-conformance-fake")
    executable = Path(args[0]).resolve()
    if not executable.is_file():
        raise SystemExit(f"driver_fake: no such program: {executable}")
    return {"executable": executable}


def teardown(state):
    pass


class Driver:
    name = "fake"
    # The fake answers every step before it takes the next: what is to be seen is there at once.
    patience = 0.3

    def __init__(self, state):
        self.executable = state["executable"]
        self.process = None
        self.work = None
        self.errors = None

    def start(self, config, site):
        self.work = Path(tempfile.mkdtemp(prefix="quillbox-conformance-fake-"))
        self.errors = open(self.work / "stderr.txt", "w+")
        self.process = subprocess.Popen(
            [str(self.executable), str(site), str(self.work / "run"), json.dumps(config)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors, text=True)
        self.expect_ok(self.read())

    def stop(self):
        if self.process:
            try:
                self.process.stdin.close()  # the program ends at the end of its input
            except BrokenPipeError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process = None
        if self.errors:
            self.errors.close()
            self.errors = None
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def describe(self):
        text = ""
        if self.process and self.process.poll() is None:
            text = self.ask({"describe": True}).get("describe", "")
        if self.errors:
            self.errors.flush()
            self.errors.seek(0)
            lines = self.errors.read().splitlines()[-20:]
            text += "what the application printed (last lines):\n" + "\n".join(
                "  " + line for line in lines)
        return text

    # ---- the line protocol ----

    def read(self):
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"quillbox-conformance-fake ended (status {self.process.wait()})")
        return json.loads(line)

    def ask(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()
        return self.read()

    @staticmethod
    def expect_ok(answer):
        if "unsupported" in answer:
            raise suite.Unsupported(answer["unsupported"])
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer

    def act(self, step):
        self.expect_ok(self.ask(step))

    def look(self, step):
        return self.expect_ok(self.ask(step))["seen"]

    def __getattr__(self, attribute):
        # do_ACTION and see_WHAT: every step goes to the program as it stands in the row.
        if attribute.startswith("do_"):
            return self.act
        if attribute.startswith("see_"):
            return self.look
        raise AttributeError(attribute)
