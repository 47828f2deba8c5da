#!/usr/bin/env python3
"""Start-up benchmark: quillbox against the smallest WebKitGTK program, in one run.

Both programs load the same page from the same loopback server under the same Xvfb display.
The clock runs from the spawn of the process to the page's load event, which the page reports
with a request to the server. While a program runs, the proportional set size (PSS) and the
resident set size (RSS) of its whole process tree (UI, web and network processes) are sampled;
the peak of each is kept. The stripped size of build/quillbox is measured too.

    python3 bench/startup/run.py [--runs N] [--write docs/benchmarks.md]
"""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from harness import BUILD, EXAMPLE_SITE, App, Desktop  # noqa: E402

BEACON = "<script>addEventListener('load', () => fetch('/__loaded'));</script>"


class Beacon:
    def __init__(self, folder):
        self.event = threading.Event()
        beacon = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=str(folder), **kw)

            def do_GET(self):
                if self.path.startswith("/__loaded"):
                    beacon.event.set()
                    self.send_response(204)
                    self.end_headers()
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def tree(pid):
    """pid and all its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def memory_kib(pids):
    pss = rss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def measure(args, env, beacon, settle=1.5, timeout=30):
    beacon.event.clear()
    peak_pss = peak_rss = 0
    t0 = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    loaded_at = None
    try:
        while True:
            pss, rss = memory_kib(tree(proc.pid))
            peak_pss, peak_rss = max(peak_pss, pss), max(peak_rss, rss)
            now = time.monotonic()
            if loaded_at is None and beacon.event.is_set():
                loaded_at = now
            if loaded_at is not None and now - loaded_at > settle:
                break
            if now - t0 > timeout or proc.poll() is not None:
                raise RuntimeError(f"{args[0]} did not load the page (exit {proc.poll()})")
            time.sleep(0.01)
    finally:
        with_children = tree(proc.pid)
        os.killpg(proc.pid, signal.SIGKILL)
        for p in with_children:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()
    return loaded_at - t0, peak_pss, peak_rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--write", type=Path)
    opts = ap.parse_args()

    site = Path(tempfile.mkdtemp(prefix="quillbox-bench-site-"))
    shutil.copytree(EXAMPLE_SITE, site, dirs_exist_ok=True)
    index = site / "index.html"
    index.write_text(index.read_text().replace("</body>", BEACON + "</body>"))
    beacon = Beacon(site)
    url = f"http://127.0.0.1:{beacon.port}/index.html"

    with Desktop() as desk:
        app = App.package(desk, "bench", site=site, targetUrl=url, createServer="false",
                          exeTitle="bench", useEnglish="true")
        programs = {
            "quillbox": [str(app.exe)],
            "minimal WebKitGTK": [str(BUILD / "bench-minimal-webkit"), url],
        }
        results = {name: [] for name in programs}
        for name, args in programs.items():  # one warm-up run each: page cache, fonts
            measure(args, desk.env, beacon)
        for _ in range(opts.runs):
            for name, args in programs.items():
                results[name].append(measure(args, desk.env, beacon))

    stripped = Path(tempfile.mkdtemp()) / "quillbox"
    subprocess.run(["strip", "--strip-all", "-o", str(stripped), str(BUILD / "quillbox")],
                   check=True)
    size = stripped.stat().st_size

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    base = "minimal WebKitGTK"
    rows = ["| program | start to load event (median ms) | ratio | peak PSS of the tree (MiB) "
            "| ratio | peak RSS of the tree (MiB) |",
            "|---|---|---|---|---|---|"]
    for name in programs:
        t, pss, rss = med(name, 0), med(name, 1), med(name, 2)
        rows.append(f"| {name} | {t * 1000:.0f} | {t / med(base, 0):.2f}x | {pss / 1024:.1f} | "
                    f"{pss / med(base, 1):.2f}x | {rss / 1024:.1f} |")
    rows.append("")
    rows.append(f"Stripped size of `quillbox`: {size / 1024 / 1024:.2f} MiB ({size} bytes); "
                "goal: under 1.5 MiB.")
    table = "\n".join(rows)
    print(table)

    if opts.write:
        section = (f"## Start-up\n\nCommand: `python3 bench/startup/run.py --runs {opts.runs} "
                   f"--write docs/benchmarks.md` ({opts.runs} runs each, alternating, after one "
                   "warm-up run each; medians).\n\n" + table + "\n")
        doc = opts.write.read_text() if opts.write.exists() else "# Benchmarks\n"
        begin, end = "<!-- startup:begin -->", "<!-- startup:end -->"
        block = f"{begin}\n{section}{end}"
        if begin in doc:
            doc = doc[:doc.index(begin)] + block + doc[doc.index(end) + len(end):]
        else:
            doc = doc.rstrip() + "\n\n" + block + "\n"
        opts.write.write_text(doc)


if __name__ == "__main__":
    main()
