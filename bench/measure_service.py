#!/usr/bin/python3
"""Idle cost of the headless service beside the window program, a Qt floor and the bare C loop, in one run.

    bench/measure_service.py [BUILD_DIR=build/ci] [--seconds 60] [--settle 5] [--rounds 1]
                             [--daemon PATH] [--window PATH] [--qt PATH] [--bare PATH]
                             [--strobe] [--before DIR] [--startup N] [--syscalls SECONDS]

Each subject runs at the same time as the others, so machine load hits all alike: on its own pty with
libsorvik_ptylines.so preloaded (SORVIK_PTYLINES_RECORD=0), in a temporary home of its own whose store
maps Com1 to that pty and Com2..Com4 to missing paths. The window program runs offscreen. sorvikd and
the window program have a first run of their own (the defaults written) before the measured start.

Per subject and round: CPU share of one core (utime+stime from /proc/PID/stat, and the scheduler's
nanosecond sum from /proc/PID/task/*/schedstat), wake-ups per second (voluntary switches, all threads
and the main thread), latch characters per second on the pty master and the largest gap between two.
Then the CPU ratios of each program to the bare loop. A subject whose binary is missing is left out.

The bare loop and the Qt floor run twice: as they were ("bare", "qt": 24 line changes and TIOCSERGETLSR
every frame) and "lean" ("bare-lean", "qt-lean": the calls the program makes now, DTR only where a bit
changes). Ratios are given to both.

--strobe adds "sorvikd-8" and "window-8", whose eight outputs strobe at 100/100 ms, with their ratio to
the idle twin. --before DIR adds "sorvikd-was" and "window-was" from an earlier build's binaries in DIR
(sorvikd, sorvik), so that before and after come from one run. --startup N times, after the rounds, N
starts of each program from the exec to its first latch character (the wall time and the CPU it had
used by then), one program at a time, beside the minimal Qt Widgets program bench/qt_firstpaint (to its
first paint) and qt_frames (to its first frame). --syscalls S attaches strace -c to each subject in turn
for S seconds and gives its system calls per latch character.
"""
import argparse, os, pty, select, signal, statistics, subprocess, sys, tempfile, time

ticks = os.sysconf("SC_CLK_TCK")
here = os.path.dirname(os.path.abspath(__file__))


def parse():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("build", nargs="?", default=os.path.join(here, "..", "build", "ci"))
    a.add_argument("--seconds", type=float, default=60.0)
    a.add_argument("--settle", type=float, default=5.0)
    a.add_argument("--rounds", type=int, default=1, help="measuring windows, one after another")
    a.add_argument("--daemon", help="sorvikd (default BUILD/src/daemon/sorvikd)")
    a.add_argument("--window", help="the window program (default BUILD/src/app/sorvik)")
    a.add_argument("--qt", help="the same frame from a Qt timer (default BUILD/bench/qt_frames)")
    a.add_argument("--bare", help="the bare loop (default BUILD/bench/bare_frames)")
    a.add_argument("--frame", default="0", help="frame byte of the bare loop; the idle store's is 0")
    a.add_argument("--strobe", action="store_true", help="also both programs with eight outputs strobing")
    a.add_argument("--before", help="a folder with an earlier build's sorvikd and sorvik, run beside")
    a.add_argument("--firstpaint", help="the minimal Qt Widgets program (default BUILD/bench/qt_firstpaint)")
    a.add_argument("--startup", type=int, default=0, help="starts of each program timed to the first frame")
    a.add_argument("--syscalls", type=float, default=0, help="seconds of strace -c per subject")
    return a.parse_args()


class Subject:
    def __init__(self, name, root, program, preload, store_text=""):
        self.name = name
        self.home = tempfile.mkdtemp(prefix=f"{name}-", dir=root)
        self.master, slave = pty.openpty()
        self.tty = os.ttyname(slave)
        os.close(slave)  # the subject opens the slave itself, as it would a real port
        conf = os.path.join(self.home, "config", "Sorvik")
        run = os.path.join(self.home, "run")
        os.makedirs(conf)
        os.makedirs(run, mode=0o700)
        self.store = os.path.join(conf, "Sorvik.conf")
        # all four mapped: an unmapped port is looked for among the machine's real ports
        with open(self.store, "w") as f:
            f.write(f"[Pordid]\nCom1={self.tty}\n")
            for n in (2, 3, 4):
                f.write(f"Com{n}={self.home}/missing-port-{n}\n")
            f.write(store_text)
        # TZ dropped as a service manager starts programs without it; glibc then checks /etc/localtime
        self.env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "RUNTIME_DIRECTORY",
                                                                     "WATCHDOG_PID", "WATCHDOG_USEC", "TZ")}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=run,
                        QT_QPA_PLATFORM="offscreen", LD_PRELOAD=preload, SORVIK_PTYLINES_RECORD="0")
        self.program = program
        self.process = None
        self.stderr = open(os.path.join(self.home, "stderr.txt"), "wb")
        self.reset()

    def command(self):
        raise NotImplementedError

    def start(self):
        self.process = subprocess.Popen(self.command(), env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def reset(self):
        self.latches = 0
        self.last = None
        self.gap = 0.0

    def seen(self, data, now, measuring):
        if not measuring:
            return
        for b in data:
            if b == ord("a"):
                if self.last is not None:
                    self.gap = max(self.gap, now - self.last)
                self.last = now
                self.latches += 1

    def sample(self):
        pid = self.process.pid
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        sched = 0
        woken = main = threads = 0
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    sched += int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    v = sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
            except (FileNotFoundError, ProcessLookupError):
                continue
            threads += 1
            woken += v
            if tid == str(pid):
                main = v
        rss = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return {"cpu": cpu, "sched": sched / 1e9, "woken": woken, "main": main, "threads": threads, "rss": rss}


class Daemon(Subject):
    def command(self):
        return [self.program, "--store", self.store]


class Window(Subject):
    def command(self):
        return [self.program]


class Bare(Subject):
    frame = "0"
    lean = False

    def command(self):
        return [self.program, self.tty, self.frame] + (["lean"] if self.lean else [])


class LeanBare(Bare):
    lean = True


class FirstPaint(Subject):
    def command(self):
        return [self.program, self.tty]


# the eight outputs strobing at the dialog's 100/100 ms, as QSettings writes the keys
STROBING = "[Mode]\n" + "".join(f"Mode%20{n}=1\n" for n in range(1, 9))


def pump(subjects, until, measuring):
    """Reads every master until the deadline. A master whose slave is not open answers EIO at once, so it is
    left alone for a moment instead of spinning on it."""
    masters = {s.master: s for s in subjects}
    resting = {}
    while True:
        now = time.monotonic()
        if now >= until:
            return
        watched = [fd for fd in masters if resting.get(fd, 0) <= now]
        ready, _, _ = select.select(watched, [], [], min(until - now, 0.05))
        now = time.monotonic()
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                resting[fd] = now + 0.05
                continue
            masters[fd].seen(data, now, measuring)


def main():
    args = parse()
    build = os.path.abspath(args.build)
    preload = os.path.join(build, "tests/support/libsorvik_ptylines.so")
    daemon = args.daemon or os.path.join(build, "src/daemon/sorvikd")
    window = args.window or os.path.join(build, "src/app/sorvik")
    qt = args.qt or os.path.join(build, "bench/qt_frames")
    bare = args.bare or os.path.join(build, "bench/bare_frames")
    wanted = [("sorvikd", Daemon, daemon, ""), ("window", Window, window, "")]
    if args.strobe:
        wanted += [("sorvikd-8", Daemon, daemon, STROBING), ("window-8", Window, window, STROBING)]
    if args.before:
        wanted += [("sorvikd-was", Daemon, os.path.join(args.before, "sorvikd"), ""),
                   ("window-was", Window, os.path.join(args.before, "sorvik"), "")]
        if args.strobe:
            wanted += [("sorvikd-was-8", Daemon, os.path.join(args.before, "sorvikd"), STROBING),
                       ("window-was-8", Window, os.path.join(args.before, "sorvik"), STROBING)]
    wanted += [("qt", Bare, qt, ""), ("qt-lean", LeanBare, qt, ""), ("bare", Bare, bare, ""),
               ("bare-lean", LeanBare, bare, "")]
    firstpaint = args.firstpaint or os.path.join(build, "bench/qt_firstpaint")
    Bare.frame = args.frame
    if not os.path.exists(preload):
        sys.exit(f"no shim at {preload}")
    rows = []
    with tempfile.TemporaryDirectory(prefix="sorvik-service-", dir="/var/tmp") as root:
        subjects = []
        for name, kind, program, store_text in wanted:
            if os.access(program, os.X_OK):
                subjects.append(kind(name, root, program, preload, store_text))
            else:
                print(f"# {name}: {program} missing, left out", file=sys.stderr)
        if not any(s.name == "bare" for s in subjects):
            sys.exit("the bare loop is the reference; build bare_frames")
        try:
            # first run: the defaults completed and saved, as on a machine that has run the program once
            first = [s for s in subjects if not isinstance(s, Bare)]
            for s in first:
                s.start()
            pump(subjects, time.monotonic() + 4, False)
            for s in first:
                s.stop()
            for s in subjects:
                s.start()
            pump(subjects, time.monotonic() + args.settle, False)
            for r in range(args.rounds):
                for s in subjects:
                    s.reset()
                before = {s.name: s.sample() for s in subjects}
                t0 = time.monotonic()
                pump(subjects, t0 + args.seconds, True)
                after = {s.name: s.sample() for s in subjects}
                elapsed = time.monotonic() - t0
                for s in subjects:
                    if s.process.poll() is not None:
                        sys.exit(f"{s.name} ended with {s.process.returncode}; see {s.stderr.name}")
                    b, a = before[s.name], after[s.name]
                    rows.append({"round": r + 1, "name": s.name, "seconds": elapsed,
                                 "cpu": 100 * (a["cpu"] - b["cpu"]) / elapsed,
                                 "sched": 100 * (a["sched"] - b["sched"]) / elapsed,
                                 "woken": (a["woken"] - b["woken"]) / elapsed,
                                 "main": (a["main"] - b["main"]) / elapsed, "threads": a["threads"],
                                 "latches": s.latches / elapsed, "gap": 1000 * s.gap, "rss": a["rss"] / 1024})
                report(rows[-len(subjects):])
            if args.syscalls > 0:
                syscalls(subjects, args.syscalls, root)
        finally:
            for s in subjects:
                s.stop()
        if args.rounds > 1:
            summary(rows)
        if args.startup > 0:
            timed = [s for s in subjects if isinstance(s, (Daemon, Window)) and not s.name.endswith("-8")]
            timed += [s for s in subjects if s.name == "qt"]
            if os.access(firstpaint, os.X_OK):
                timed.append(FirstPaint("firstpaint", root, firstpaint, preload))
            startup(timed, args.startup)


def report(rows):
    print(f"round {rows[0]['round']}, {rows[0]['seconds']:.1f} s")
    print(f"{'subject':<13} {'cpu %':>7} {'sched %':>8} {'wake/s':>8} {'main/s':>8} {'threads':>7} "
          f"{'latch/s':>8} {'gap ms':>7} {'rss MB':>7}")
    for r in rows:
        print(f"{r['name']:<13} {r['cpu']:7.3f} {r['sched']:8.3f} {r['woken']:8.1f} {r['main']:8.1f} "
              f"{r['threads']:7d} {r['latches']:8.2f} {r['gap']:7.1f} {r['rss']:7.1f}")
    by = {r["name"]: r for r in rows}
    for ref in ("bare", "bare-lean"):
        base = by.get(ref)
        if not base or base["sched"] <= 0:
            continue
        for r in rows:
            if not r["name"].startswith("bare"):
                cpu = r["cpu"] / base["cpu"] if base["cpu"] > 0 else float("inf")
                print(f"{r['name']}/{ref}: {r['sched'] / base['sched']:.2f} (sched), {cpu:.2f} (utime+stime)")
    # eight strobing outputs beside the same program idle
    for r in rows:
        if r["name"].endswith("-8") and r["name"][:-2] in by and by[r["name"][:-2]]["sched"] > 0:
            print(f"{r['name']}/{r['name'][:-2]}: {r['sched'] / by[r['name'][:-2]]['sched']:.2f} (sched)")
    sys.stdout.flush()


def summary(rows):
    names = list(dict.fromkeys(r["name"] for r in rows))
    for ref in ("bare", "bare-lean"):
        base = {r["round"]: r["sched"] for r in rows if r["name"] == ref}
        if not base:
            continue
        print(f"over the rounds (median, min-max of sched %; ratio to {ref})")
        for n in names:
            mine = [r for r in rows if r["name"] == n]
            shares = [r["sched"] for r in mine]
            ratios = [r["sched"] / base[r["round"]] for r in mine]
            print(f"{n:<13} {statistics.median(shares):7.3f} ({min(shares):.3f}-{max(shares):.3f})  "
                  f"x{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")
    idle = {(r["round"], r["name"]): r["sched"] for r in rows}
    for n in names:
        if n.endswith("-8"):
            ratios = [r["sched"] / idle[(r["round"], n[:-2])] for r in rows
                      if r["name"] == n and idle.get((r["round"], n[:-2]), 0) > 0]
            if ratios:
                print(f"{n}/{n[:-2]}: x{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")


def syscalls(subjects, seconds, root):
    """strace -c on one subject at a time while every pty is read; its calls per latch, both counted from
    the attach to the detach."""
    print(f"system calls per latch character (strace -c -f, {seconds:.0f} s each)")
    for s in subjects:
        out = os.path.join(root, f"strace-{s.name}.txt")
        for t in subjects:
            t.reset()
        tracer = subprocess.Popen(["strace", "-c", "-f", "-q", "-p", str(s.process.pid), "-o", out],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pump(subjects, time.monotonic() + seconds, True)
        tracer.send_signal(signal.SIGINT)
        while tracer.poll() is None:
            pump(subjects, time.monotonic() + 0.01, True)
        latches = s.latches
        calls = {}
        with open(out) as f:
            for line in f:
                parts = line.split()
                # "% time  seconds  usecs/call  calls  [errors]  syscall"; the total line has no usecs/call
                if len(parts) < 5 or not parts[0][0].isdigit() or parts[-1] == "total":
                    continue
                calls[parts[-1]] = int(parts[3])
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
        each = ", ".join(f"{name} {n / latches:.2f}" for name, n in top) if latches else ""
        print(f"{s.name:<13} {total / latches if latches else float('nan'):6.2f}  ({each})")
    sys.stdout.flush()


def cpu_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue
    return total


def drain(master):
    time.sleep(0.05)  # a pty hands what was written to the master from a kernel work queue, a little later
    while select.select([master], [], [], 0)[0]:
        try:
            if not os.read(master, 4096):
                return
        except OSError:
            return


def first_latch(s, timeout):
    """Starts the subject and waits for the first latch character on its pty: seconds since the exec
    and the CPU seconds it had used by then."""
    t0 = time.monotonic()
    s.start()
    deadline = t0 + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([s.master], [], [], 0.002)
        if not ready:
            continue
        try:
            data = os.read(s.master, 4096)
        except OSError:
            time.sleep(0.0005)  # the slave not open yet
            continue
        if b"a" in data:
            return time.monotonic() - t0, cpu_ns(s.process.pid) / 1e9
    return None, None


def startup(subjects, rounds):
    print(f"start-up to the first latch character ({rounds} starts each, one program at a time; median, "
          "min-max)")
    walls = {s.name: [] for s in subjects}
    cpus = {s.name: [] for s in subjects}
    for s in subjects:
        drain(s.master)  # what the idle rounds left
    for r in range(rounds):
        for s in (subjects if r % 2 == 0 else list(reversed(subjects))):
            wall, cpu = first_latch(s, 15)
            s.stop()
            drain(s.master)
            if wall is None:
                print(f"# {s.name}: no frame within 15 s; see {s.stderr.name}", file=sys.stderr)
                continue
            walls[s.name].append(1000 * wall)
            cpus[s.name].append(1000 * cpu)
    floor = statistics.median(walls["firstpaint"]) if walls.get("firstpaint") else None
    print(f"{'subject':<13} {'wall ms':>18} {'cpu ms':>18}  wall/firstpaint (cpu: all threads, schedstat)")
    for s in subjects:
        w, c = walls[s.name], cpus[s.name]
        if not w:
            continue
        ratio = f"x{statistics.median(w) / floor:.2f}" if floor else ""
        print(f"{s.name:<13} {statistics.median(w):7.1f} ({min(w):.0f}-{max(w):.0f}) "
              f"{statistics.median(c):7.1f} ({min(c):.0f}-{max(c):.0f})  {ratio}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
