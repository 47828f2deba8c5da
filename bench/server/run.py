#!/usr/bin/env python3
"""Compares the quillbox directory service with nginx, lighttpd and python's http.server.

All serve the same folder on 127.0.0.1; wrk (keep-alive) fetches one file size at a time.
Servers run on one core and wrk on another when the machine has two or more.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import statistics
import sys
import tempfile
import time

SIZES = [("1 KiB", "1k.bin", 1024), ("100 KiB", "100k.bin", 100 * 1024),
         ("10 MiB", "10m.bin", 10 * 1024 * 1024)]
SECTION = "## Local content server"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def pin(core):
    return ["taskset", "-c", str(core)] if core is not None and shutil.which("taskset") else []


def nginx_command(work, root, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path {work}/nginx-body;
  proxy_temp_path {work}/nginx-proxy;
  fastcgi_temp_path {work}/nginx-fastcgi;
  uwsgi_temp_path {work}/nginx-uwsgi;
  scgi_temp_path {work}/nginx-scgi;
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
    return ["nginx", "-c", conf, "-p", work]


def lighttpd_command(work, root, port):
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{work}/lighttpd-error.log"
server.max-keep-alive-requests = 1000000
server.max-keep-alive-idle = 30
mimetype.assign = (".bin" => "application/octet-stream")
""")
    return ["lighttpd", "-D", "-f", conf]


def run_wrk(port, path, seconds, connections, core):
    cmd = pin(core) + ["wrk", "-t1", f"-c{connections}", f"-d{seconds}s", "--latency",
                       f"http://127.0.0.1:{port}/{path}"]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {done.stdout}{done.stderr}")
    out = done.stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    p99 = float(m.group(1)) * scale[m.group(2)] if m else float("nan")
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if bad:
        print(f"warning: {bad.group(1)} error answers for {path}", file=sys.stderr)
        rps = 0.0  # error answers are not served files
    return rps, p99


def cpu_seconds(pid):
    """User and system time of a process and its descendants (nginx's worker is a child)."""
    total = 0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total = int(fields[11]) + int(fields[12])
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    total += cpu_seconds(int(child)) * os.sysconf("SC_CLK_TCK")
    except OSError:
        pass
    return total / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="quillbox_bench_server_host binary")
    parser.add_argument("--report", help="markdown file whose server section is rewritten")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--servers", help="comma-separated subset, for experiments")
    args = parser.parse_args()

    two_cores = (os.cpu_count() or 1) >= 2
    server_core, client_core = (0, 1) if two_cores else (None, None)
    work = tempfile.mkdtemp(prefix="quillbox-bench-")
    root = os.path.join(work, "www")
    os.makedirs(root)
    os.chmod(work, 0o755)  # nginx workers run as an unprivileged user
    for _, name, size in SIZES:
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(size))
        os.chmod(os.path.join(root, name), 0o644)

    servers = [
        ("quillbox", lambda port: [args.host, root, str(port)]),
        ("nginx", lambda port: nginx_command(work, root, port)),
        ("lighttpd", lambda port: lighttpd_command(work, root, port)),
        ("python http.server", lambda port: [sys.executable, "-m", "http.server", "--bind",
                                             "127.0.0.1", "--directory", root, str(port)]),
    ]
    if args.servers:
        servers = [s for s in servers if s[0] in args.servers.split(",")]
    # All servers run side by side and wrk visits them in turn, round after round, so that a
    # change in the machine's load falls on every server alike; the median round is reported.
    samples = {}
    procs = {}
    ports = {}
    load_before = os.getloadavg()
    try:
        for name, command in servers:
            exe = command(0)[0]
            if not shutil.which(exe) and not os.path.exists(exe):
                print(f"skipping {name}: {exe} not found", file=sys.stderr)
                continue
            ports[name] = free_port()
            procs[name] = subprocess.Popen(pin(server_core) + command(ports[name]),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_listening(ports[name], procs[name])
        for label, path, _ in SIZES:
            for name in procs:
                run_wrk(ports[name], path, 1, args.connections, client_core)  # warm-up
            for round_ in range(args.rounds):
                for name in procs:
                    before = cpu_seconds(procs[name].pid)
                    rps, p99 = run_wrk(ports[name], path, args.seconds, args.connections,
                                       client_core)
                    used = cpu_seconds(procs[name].pid) - before
                    cost = used * 1e6 / (rps * args.seconds) if rps else float("nan")
                    samples.setdefault((name, label), []).append((rps, p99, cost))
                    print(f"{name:20} {label:8} round {round_ + 1}: {rps:10.0f} req/s  "
                          f"p99 {p99:8.2f} ms  {cost:8.1f} us CPU/req", flush=True)
    finally:
        for proc in procs.values():
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()
    results = {}
    for key, runs in samples.items():
        results[key] = tuple(statistics.median(r[i] for r in runs) for i in range(3))
        results[key] += (runs,)

    names = [n for n, _ in servers if any((n, s[0]) in results for s in SIZES)]
    lines = ["| size | server | req/s (median) | req/s of each round | p99 latency (ms) "
             "| ratio to nginx | server CPU per request (us) |",
             "|---|---|---:|---|---:|---:|---:|"]
    for label, _, _ in SIZES:
        base = results.get(("nginx", label), (None,))[0]
        for name in names:
            if (name, label) not in results:
                continue
            rps, p99, cost, runs = results[(name, label)]
            ratio = f"{rps / base:.2f}" if base else "-"
            each = " / ".join(f"{r[0]:.0f}" for r in runs)
            lines.append(f"| {label} | {name} | {rps:.0f} | {each} | {p99:.2f} | {ratio} "
                         f"| {cost:.0f} |")
    verdicts = []
    for label, _, _ in SIZES:
        ours = results.get(("quillbox", label), (0,))[0]
        nginx = results.get(("nginx", label), (0,))[0]
        lighttpd = results.get(("lighttpd", label), (0,))[0]
        if label == "10 MiB":
            goal, bar = "0.9 x nginx", 0.9 * nginx
        else:
            goal, bar = "faster of nginx and lighttpd", max(nginx, lighttpd)
        state = "met" if ours >= bar else "NOT met"
        verdicts.append(f"- {label}: goal {goal} ({bar:.0f} req/s): {state} "
                        f"(quillbox {ours:.0f} req/s, {ours / bar:.2f} of the bar)" if bar else
                        f"- {label}: no reference measured")
    table = "\n".join(lines)
    print()
    print(table)
    print("\n".join(verdicts))

    if args.report:
        command = ("cmake --build build --target bench_server   # runs: python3 bench/server/run.py "
                   f"--host build/bench/server/quillbox_bench_server_host --report docs/benchmarks.md"
                   f" --seconds {args.seconds} --connections {args.connections} --rounds {args.rounds}")
        pinning = ("servers pinned to core 0, wrk to core 1 (taskset)" if two_cores and shutil.which("taskset")
                   else "no pinning (fewer than two cores or no taskset)")
        body = [SECTION, "",
                f"Measured {time.strftime('%Y-%m-%d %H:%M %Z')} on this machine "
                f"({os.cpu_count()} logical processors; {pinning}).",
                f"wrk 1 thread, {args.connections} keep-alive connections, {args.seconds} s per run "
                "after a 1 s warm-up; files of random bytes in one folder on 127.0.0.1.",
                f"All servers run side by side; wrk visits them in turn, {args.rounds} rounds per "
                "size, and the median round is reported. Server CPU per request is the user and "
                "system time of the server's processes during a run divided by its requests.",
                "Load average (1, 5, 15 min) before the run: "
                + ", ".join(f"{x:.2f}" for x in load_before) + "; after: "
                + ", ".join(f"{x:.2f}" for x in load_after)
                + f" (on {os.cpu_count()} logical processors shared with other people's builds).",
                "nginx: one worker, sendfile on, no access log. lighttpd: defaults (one process). "
                "Both allow unlimited keep-alive requests, like quillbox.",
                "quillbox: the real runtime (its default of one worker thread) and directory service.",
                "", "Command:", "", "```sh", command, "```", "", table, "", "Goals:", ""] + verdicts
        notes_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
        if os.path.exists(notes_path):
            with open(notes_path) as f:
                body += ["", f.read().strip()]
        section = "\n".join(body) + "\n"
        text = ""
        if os.path.exists(args.report):
            with open(args.report) as f:
                text = f.read()
        if not text.strip():
            text = "# Benchmarks\n\n"
        start = text.find(SECTION)
        if start < 0:
            text = text.rstrip("\n") + "\n\n" + section
        else:
            nxt = text.find("\n## ", start + len(SECTION))
            text = text[:start] + section + (text[nxt:] if nxt >= 0 else "")
        os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
        with open(args.report, "w") as f:
            f.write(text)
        print(f"\nwrote {args.report}")


if __name__ == "__main__":
    main()
