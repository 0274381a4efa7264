#!/usr/bin/python3
"""Slow clients against velmorant-server: how long ordinary requests take while N
connections each drip one header line every few seconds, how long SIGTERM then takes, and
the server's memory and thread count.

  bench/server_slow_clients.py SERVER_BINARY [--slow N] [--seconds S] [--drip S]

Everything runs on 127.0.0.1 with a port the system picks; the server and every socket are
gone when the script ends."""
import argparse
import http.client
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def status_of(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split()[1]
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("--slow", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--drip", type=float, default=2)
    ap.add_argument("extra", nargs="*")
    args = ap.parse_args()
    storage = tempfile.mkdtemp(prefix="vmp-bench-")
    proc = subprocess.Popen([args.server, "--listen", "127.0.0.1:0", "--storage", storage + "/s", "--quiet"]
                            + args.extra, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    port = int(line.split("127.0.0.1:")[1].split(",")[0])
    stop = threading.Event()
    slow = []

    def drip():
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        slow.append(s)
        s.sendall(b"GET /music/music_get_list.php HTTP/1.1\r\nHost: x\r\n")
        n = 0
        while not stop.wait(args.drip):
            try:
                s.sendall(b"X-Drip-%d: 1\r\n" % n)
                n += 1
            except OSError:
                s.close()
                return  # the server dropped it: a slow client cannot stay
    threads = [threading.Thread(target=drip, daemon=True) for _ in range(args.slow)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    latencies, failures = [], 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", "/d/0123456789abcdef0123456789abcdef.mid")
            c.getresponse().read()
            c.close()
            latencies.append(time.monotonic() - t0)
        except OSError:
            failures += 1
        time.sleep(0.2)
    rss, hwm, threads_n = status_of(proc.pid, "VmRSS"), status_of(proc.pid, "VmHWM"), status_of(proc.pid, "Threads")
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
        term = f"{time.monotonic() - t0:.2f} s"
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        term = "> 30 s (killed)"
    stop.set()
    for s in slow:
        s.close()
    lat = sorted(latencies)
    print(f"slow clients {args.slow}: {len(lat)} requests answered, {failures} failed or timed out (5 s); "
          f"latency median {lat[len(lat)//2]*1000 if lat else float('nan'):.0f} ms, "
          f"max {lat[-1]*1000 if lat else float('nan'):.0f} ms; "
          f"SIGTERM to exit {term}; RSS {rss} kB, high-water {hwm} kB, threads {threads_n}")
    shutil.rmtree(storage, ignore_errors=True)


if __name__ == "__main__":
    main()
