#!/usr/bin/python3
"""The real program, idle, on a pseudo-terminal: CPU share of a core, wake-ups per second of the UI
thread and of the whole process, the largest gap between latch characters, and store rewrites.

    bench/measure_program.py BUILD_DIR [seconds=30]

The store and the log live in a temporary home; "Com1" in section "Pordid" names the pty. The modem
lines of the pty come from libsorvik_ptylines.so (LD_PRELOAD), as on a real UART.
"""
import os, pty, select, signal, subprocess, sys, tempfile, time

build = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
program = os.path.join(build, "src/app/sorvik")
preload = os.path.join(build, "tests/support/libsorvik_ptylines.so")
ticks = os.sysconf("SC_CLK_TCK")


def cpu_and_switches(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    # voluntary switches are the thread's wake-ups; involuntary ones are preemptions by other work
    main = total = preempted = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                lines = f.readlines()
        except FileNotFoundError:
            continue
        woken = sum(int(l.split()[1]) for l in lines if l.startswith("voluntary_ctxt_switches"))
        total += woken
        if tid == str(pid):
            main = woken
            preempted = sum(int(l.split()[1]) for l in lines if l.startswith("nonvoluntary_ctxt_switches"))
    return cpu, main, total, preempted


with tempfile.TemporaryDirectory(dir="/var/tmp") as home:
    master, slave = pty.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    conf = os.path.join(home, "config", "Sorvik")
    os.makedirs(conf)
    store = os.path.join(conf, "Sorvik.conf")
    with open(store, "w") as f:
        # all four mapped: an unmapped port is looked for among the machine's real ports (ttyS0 is the console)
        f.write(f"[Pordid]\nCom1={path}\n" + "".join(f"Com{n}={home}/missing-port-{n}\n" for n in (2, 3, 4)))
    # a runtime folder of its own: the one-program lock of a Sorvik already running must not take the call
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen",
               LD_PRELOAD=preload, SORVIK_PTYLINES_RECORD="0")

    def drain(until, measure=None):
        last = None
        while time.monotonic() < until:
            r, _, _ = select.select([master], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # EIO: nobody has the slave open
                time.sleep(0.05)
                continue
            now = time.monotonic()
            if measure is not None:
                for b in data:
                    if b == ord("a"):
                        if last is not None:
                            measure["gap"] = max(measure["gap"], now - last)
                        last = now
                        measure["latches"] += 1

    # first run: the completion writes the defaults and shows its notice, which nobody answers here
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drain(time.monotonic() + 4)
    p.send_signal(signal.SIGTERM)
    p.wait()

    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drain(time.monotonic() + 3)
    before = os.stat(store).st_ino
    cpu0, main0, total0, pre0 = cpu_and_switches(p.pid)
    t0 = time.monotonic()
    m = {"gap": 0.0, "latches": 0}
    inodes = set()
    end = t0 + seconds
    while time.monotonic() < end:
        drain(min(end, time.monotonic() + 0.2), m)
        inodes.add(os.stat(store).st_ino)
    cpu1, main1, total1, pre1 = cpu_and_switches(p.pid)
    elapsed = time.monotonic() - t0
    p.send_signal(signal.SIGTERM)
    p.wait()
    inodes.discard(before)
    print(f"program idle seconds={elapsed:.1f} latches={m['latches']} cpu_core_pct={100 * (cpu1 - cpu0) / elapsed:.2f} "
          f"wakeups_ui_per_s={(main1 - main0) / elapsed:.1f} wakeups_all_threads_per_s={(total1 - total0) / elapsed:.1f} "
          f"preemptions_ui_per_s={(pre1 - pre0) / elapsed:.1f} "
          f"largest_frame_gap_ms={1000 * m['gap']:.1f} store_rewrites_seen={len(inodes)}")
