#!/usr/bin/env python3
"""Panes that never block, measured in a real terminal (tmux), side by side
with nnn in one run:

  first    time from start to the first drawn rows of a huge directory (duet:
           its first rows with the counter; nnn: its first listing), and to
           duet's full sorted listing
  changes  duet's CPU time while a shown directory changes 100 times a second,
           as a share of one core

Usage: live_bench.py DUET [--entries N] [--reps R] [--data DIR] [--only first,changes]
DUET is a release build (make build: build/release/src/app/duet). The huge
directory is made once, as DIR/n<N>/big; bench_live DIR/n<N> then measures
keys while it is listed.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

SOCK = f"duet-live-bench-{os.getpid()}"


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCK, "-f", "/dev/null", *args], check=check,
                          capture_output=True, text=True)


def screen():
    r = tmux("capture-pane", "-p", "-t", "b", check=False)
    return r.stdout if r.returncode == 0 else ""


def start(cmd, env):
    envs = " ".join(f"{k}='{v}'" for k, v in env.items())
    tmux("new-session", "-d", "-s", "b", "-x", "120", "-y", "40", f"env {envs} {cmd}")


def stop():
    tmux("kill-server", check=False)
    time.sleep(0.2)


def wait(pred, timeout=120.0, poll=0.005):
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < timeout:
        s = screen()
        if pred(s):
            return time.perf_counter(), s
        time.sleep(poll)
    raise TimeoutError(screen())


def make_dir(path, n):
    mark = os.path.join(path, ".complete")
    if os.path.exists(mark):
        return
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)  # the parent too
    for i in range(n):
        os.close(os.open(os.path.join(path, "f%07d" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    open(mark, "w").close()


def home_env(root, name, left, right):
    home = os.path.join(root, "home-" + name)
    cfg = os.path.join(home, ".config")
    os.makedirs(os.path.join(cfg, "duet"), exist_ok=True)
    with open(os.path.join(cfg, "duet", "duet.toml"), "w") as f:
        f.write(f'[startup]\nleft_path = "{left}"\nright_path = "{right}"\n[ui]\nicon_mode = "ascii"\n')
    # A clean session each run: the start directories come from the config.
    shutil.rmtree(os.path.join(home, ".local"), ignore_errors=True)
    return {"HOME": home, "XDG_CONFIG_HOME": cfg, "TERM": "xterm-256color", "LANG": "C.UTF-8"}


def bench_first(args, root, big, small):
    rows = {"duet first rows": [], "duet sorted": [], "nnn first listing": []}
    for rep in range(args.reps):
        for prog in (["duet", "nnn"] if rep % 2 == 0 else ["nnn", "duet"]):
            env = home_env(root, prog, big, small)
            t0 = time.perf_counter()
            if prog == "duet":
                start(args.duet, env)
                t1, _ = wait(lambda s: "Loading…" in s or "f0000000" in s)
                t2, _ = wait(lambda s: "f0000000" in s and "Loading…" not in s)
                rows["duet first rows"].append(t1 - t0)
                rows["duet sorted"].append(t2 - t0)
            else:
                start(f"nnn '{big}'", env)
                t1, _ = wait(lambda s: "f0000000" in s)
                rows["nnn first listing"].append(t1 - t0)
            stop()
    nnn = statistics.median(rows["nnn first listing"])
    print(f"first screenful, {args.entries:,} entries, {args.reps} runs each (median, min):")
    for k, v in rows.items():
        med = statistics.median(v)
        print(f"  {k:20s} {med*1000:8.1f} ms  (min {min(v)*1000:.1f})  {med/nnn:5.2f}x nnn")


def cpu_ticks(pid):
    # utime + stime count every thread of the process, ended ones included.
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime of the whole process


def bench_changes(args, root, small_entries=1000, seconds=10, rate=100):
    d = os.path.join(root, "busy")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for i in range(small_entries):
        open(os.path.join(d, "g%05d" % i), "w").close()
    other = os.path.join(root, "other")
    os.makedirs(other, exist_ok=True)
    env = home_env(root, "changes", d, other)
    start(args.duet, env)
    wait(lambda s: "g00000" in s)
    pid = int(subprocess.run(["pgrep", "-n", "-f", args.duet], capture_output=True, text=True).stdout.split()[0])
    hz = os.sysconf("SC_CLK_TCK")
    idle0 = cpu_ticks(pid)
    time.sleep(3)
    idle = (cpu_ticks(pid) - idle0) / hz / 3
    c0 = cpu_ticks(pid)
    t0 = time.perf_counter()
    n = 0
    while time.perf_counter() - t0 < seconds:
        name = os.path.join(d, "new%06d" % n)
        if n % 2 == 0:
            open(name, "w").close()
        else:
            os.unlink(os.path.join(d, "new%06d" % (n - 1)))
        n += 1
        time.sleep(max(0.0, t0 + n / rate - time.perf_counter()))
    wall = time.perf_counter() - t0
    busy = (cpu_ticks(pid) - c0) / hz / wall
    stop()
    print(f"auto-refresh, {small_entries:,}-entry directory, {n / wall:.0f} changes/s for {wall:.1f} s:")
    print(f"  duet CPU {busy*100:.1f}% of one core (idle {idle*100:.1f}%)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("duet")
    ap.add_argument("--entries", type=int, default=1000000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--data", default="/tmp/duet-live-bench")
    ap.add_argument("--only", default="first,changes")
    args = ap.parse_args()
    args.duet = os.path.abspath(args.duet)
    os.makedirs(args.data, exist_ok=True)
    big = os.path.join(args.data, f"n{args.entries}", "big")  # bench_live takes the parent
    small = os.path.join(args.data, "small")
    os.makedirs(small, exist_ok=True)
    open(os.path.join(small, "s.txt"), "w").close()
    steps = args.only.split(",")
    try:
        if "first" in steps:
            make_dir(big, args.entries)
            bench_first(args, args.data, big, small)
        if "changes" in steps:
            bench_changes(args, args.data)
    finally:
        stop()


if __name__ == "__main__":
    main()
