#!/usr/bin/python3
"""Idle cost of the headless service beside the window program, a Qt floor and the bare C loop, in one run.

    bench/measure_service.py [BUILD_DIR=build/ci] [--seconds 60] [--settle 5] [--rounds 1]
                             [--daemon PATH] [--window PATH] [--qt PATH] [--bare PATH]

Each subject runs at the same time as the others, so machine load hits all alike: on its own pty with
libsorvik_ptylines.so preloaded (SORVIK_PTYLINES_RECORD=0), in a temporary home of its own whose store
maps Com1 to that pty and Com2..Com4 to missing paths. The window program runs offscreen. sorvikd and
the window program have a first run of their own (the defaults written) before the measured start.

Per subject and round: CPU share of one core (utime+stime from /proc/PID/stat, and the scheduler's
nanosecond sum from /proc/PID/task/*/schedstat), wake-ups per second (voluntary switches, all threads
and the main thread), latch characters per second on the pty master and the largest gap between two.
Then the CPU ratios of each program to the bare loop. A subject whose binary is missing is left out.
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
    return a.parse_args()


class Subject:
    def __init__(self, name, root, program, preload):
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
        return {"cpu": cpu, "sched": sched / 1e9, "woken": woken, "main": main, "threads": threads}


class Daemon(Subject):
    def command(self):
        return [self.program, "--store", self.store]


class Window(Subject):
    def command(self):
        return [self.program]


class Bare(Subject):
    frame = "0"

    def command(self):
        return [self.program, self.tty, self.frame]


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
    wanted = [("sorvikd", Daemon, args.daemon or os.path.join(build, "src/daemon/sorvikd")),
              ("window", Window, args.window or os.path.join(build, "src/app/sorvik")),
              ("qt", Bare, args.qt or os.path.join(build, "bench/qt_frames")),
              ("bare", Bare, args.bare or os.path.join(build, "bench/bare_frames"))]
    Bare.frame = args.frame
    if not os.path.exists(preload):
        sys.exit(f"no shim at {preload}")
    rows = []
    with tempfile.TemporaryDirectory(prefix="sorvik-service-", dir="/var/tmp") as root:
        subjects = []
        for name, kind, program in wanted:
            if os.access(program, os.X_OK):
                subjects.append(kind(name, root, program, preload))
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
                                 "latches": s.latches / elapsed, "gap": 1000 * s.gap})
                report(rows[-len(subjects):])
        finally:
            for s in subjects:
                s.stop()
    if args.rounds > 1:
        summary(rows)


def report(rows):
    print(f"round {rows[0]['round']}, {rows[0]['seconds']:.1f} s")
    print(f"{'subject':<8} {'cpu %':>7} {'sched %':>8} {'wake/s':>8} {'main/s':>8} {'threads':>7} "
          f"{'latch/s':>8} {'gap ms':>7}")
    for r in rows:
        print(f"{r['name']:<8} {r['cpu']:7.3f} {r['sched']:8.3f} {r['woken']:8.1f} {r['main']:8.1f} "
              f"{r['threads']:7d} {r['latches']:8.2f} {r['gap']:7.1f}")
    bare = next(r for r in rows if r["name"] == "bare")
    for r in rows:
        if r["name"] != "bare" and bare["sched"] > 0:
            cpu = r["cpu"] / bare["cpu"] if bare["cpu"] > 0 else float("inf")
            print(f"{r['name']}/bare: {r['sched'] / bare['sched']:.2f} (sched), {cpu:.2f} (utime+stime)")
    sys.stdout.flush()


def summary(rows):
    print("over the rounds (median, min-max of sched %; ratio to bare)")
    names = list(dict.fromkeys(r["name"] for r in rows))
    bare = {r["round"]: r["sched"] for r in rows if r["name"] == "bare"}
    for n in names:
        mine = [r for r in rows if r["name"] == n]
        shares = [r["sched"] for r in mine]
        ratios = [r["sched"] / bare[r["round"]] for r in mine]
        print(f"{n:<8} {statistics.median(shares):7.3f} ({min(shares):.3f}-{max(shares):.3f})  "
              f"x{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
