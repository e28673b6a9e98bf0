#!/usr/bin/env python3
"""Figures of the running service, side by side with a minimal reference
service (refservice.exe) in the same Wine prefix and the same run.

    bench_service.py --exe PalvexProManager.exe --tools DIR
                     [--idle-seconds 60] [--runs 20] [--ticks 1000] [--out FILE]

1. Idle cost: CPU time and voluntary context switches of each service
   process over --idle-seconds with nothing to do (from /proc of the Wine
   processes; context switches summed over their threads).
2. Latency, median and maximum over --runs: from writing command 1 into
   "Cmdbuffer.Dat" to the last stand-in kernel gone (three kernels running);
   from the stop request to the stopped status (ControlService, then
   QueryServiceStatus every millisecond, timed inside Wine), for both services.
3. Memory after --ticks ticks with events (a line appended to "LastEvent.Txt"
   about every second, mail on, so each starts the notifier) and commands
   (5, 4, 1, 2 in turn every ten seconds): resident and private memory of the
   service process from /proc, and Windows' own view (working set, private
   bytes, handles), at tick 100 and at the last tick, against the reference.
4. The executable: size and imported DLLs.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from palvex_e2e import (EXE, KERNEL, SERVICE, SHARED_FOLDER, TOOLS_FOLDER, Machine,  # noqa
                        check, created_processes, wait_until)

REF = "PalvexRefService"
CLOCK = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // CLOCK


def voluntary_switches(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def memory_kb(pid):
    """(resident, private) in kB: VmRSS, and private clean + dirty pages."""
    rss = private = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    return rss, private


def one(values):
    check(len(values) == 1, "expected one process", values)
    return values[0]


class Bench:
    def __init__(self, m, args):
        self.m, self.args = m, args
        self.report = []

    def say(self, text=""):
        print(text, flush=True)
        self.report.append(text)

    def pids(self):
        """Linux and Windows pids of the service and the reference service."""
        m = self.m
        return {"service": (one(m.linux_pids(EXE, [])), m.service_pid()),
                "reference": (one(m.linux_pids("refservice.exe", [])),
                              one([p[0] for p in m.processes() if p[2] == "refservice.exe"]))}

    def start_both(self):
        for name in (SERVICE, REF):
            code, out, _ = self.m.tool("scctl", "start", name)
            check(code == 0, "could not start " + name, out)
        for name in (SERVICE, REF):
            code, out, _ = self.m.tool("scctl", "wait", name, "running", "30000", timeout=60)
            check(code == 0, name + " does not run", out)

    def setup(self):
        m = self.m
        os.makedirs(m.shared(), exist_ok=True)
        m.write_shared("GroupList.txt", "")
        m.install()
        code, out, _ = m.wine(TOOLS_FOLDER + "refservice.exe", "/install", REF)
        check(code == 0, "could not install the reference service", out)
        code, out, _ = m.tool("scctl", "start", REF)
        check(code == 0, "could not start the reference service", out)
        m.tool("scctl", "wait", REF, "running", "30000", timeout=60)
        time.sleep(5)  # past the third tick

    def idle(self):
        seconds = self.args.idle_seconds
        pids = self.pids()
        server = [pid for pid, argv in self.m.linux_processes().items()
                  if os.path.basename(argv[0]).startswith("wineserver")]
        if len(server) == 1:
            pids["wineserver"] = (server[0], None)
        before = {k: (cpu_ms(lp), voluntary_switches(lp)) for k, (lp, _) in pids.items()}
        time.sleep(seconds)
        self.say("Idle cost over %d s (CPU time, voluntary context switches; the wine server "
                 "serves both services):" % seconds)
        for k, (lp, _) in pids.items():
            cpu, switches = cpu_ms(lp) - before[k][0], voluntary_switches(lp) - before[k][1]
            self.say("  %-10s cpu %6d ms (%.2f %%)   switches %7d (%.1f/s)" %
                     (k, cpu, 100.0 * cpu / (seconds * 1000), switches, switches / seconds))

    def command_latency(self):
        m = self.m
        m.write_shared("GroupList.txt", "7001\r\n7002\r\n7003\r\n")
        times = []
        for _ in range(self.args.runs):
            m.command(2)
            wait_until(lambda: len(m.linux_pids(KERNEL)) == 3, 30, 0.05, "three kernels")
            time.sleep(random.uniform(0.2, 1.2))  # any phase of the tick
            start = time.monotonic()
            m.write_shared("Cmdbuffer.Dat", b"\x01")
            while m.linux_pids(KERNEL):
                time.sleep(0.002)
            times.append((time.monotonic() - start) * 1000)
            # The service deletes the mailbox file after the command: the next
            # command must not be written before that.
            wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 10, 0.01,
                       "the mailbox file to go")
        m.write_shared("GroupList.txt", "")
        self.say("Command 1 to the last kernel gone over %d runs: median %.0f ms, max %.0f ms"
                 % (len(times), statistics.median(times), max(times)))

    def stop_latency(self):
        m = self.m
        figures = {SERVICE: [], REF: []}
        for run in range(self.args.runs):
            if run:
                self.start_both()
            time.sleep(random.uniform(1.0, 2.0))
            for name in (SERVICE, REF):
                code, out, _ = m.tool("scctl", "timed-stop", name, "30000", timeout=60)
                check(code == 0, "stop failed for " + name, out)
                figures[name].append(float(out.split("ms=")[1]))
        self.say("Stop request to stopped status over %d runs:" % self.args.runs)
        for name, values in figures.items():
            self.say("  %-24s median %6.1f ms, max %6.1f ms" %
                     (name, statistics.median(values), max(values)))

    def memory(self):
        m = self.m
        m.write_shared("GroupList.txt", "7001\r\n")
        m.write_shared("PalvexManager.ini", "[Email]\r\nEnable=1\r\n")
        m.write_shared("LastEvent.Txt", "")
        self.start_both()
        started = time.monotonic()
        ticks = self.args.ticks
        appender = m.start(TOOLS_FOLDER + "appendlines.exe", SHARED_FOLDER + "LastEvent.Txt",
                           str(ticks + 60), "500-1500", "bench event ",
                           stdout=subprocess.DEVNULL)
        stop = threading.Event()

        def commands():
            order = [5, 4, 1, 2]
            i = 0
            while not stop.wait(10):
                m.write_shared("Cmdbuffer.Dat", bytes([order[i % 4]]))
                i += 1

        thread = threading.Thread(target=commands, daemon=True)
        thread.start()
        samples = {}
        starts = {}
        try:
            for mark in sorted({min(100, ticks), ticks}):
                delay = started + mark - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                samples[mark] = {}
                starts[mark] = self.started()
                for k, (lp, wp) in self.pids().items():
                    info = m.process_info(wp)
                    samples[mark][k] = memory_kb(lp) + (info["workingset"] // 1024,
                                                        info["private"] // 1024,
                                                        info["handles"])
        finally:
            stop.set()
            thread.join()
            appender.kill()
        self.say("Memory with events and commands (kB; handles):")
        self.say("  %-10s %6s %10s %10s %12s %12s %8s" %
                 ("", "tick", "resident", "private", "workingset", "privatebytes", "handles"))
        for mark, values in samples.items():
            for k, v in values.items():
                self.say("  %-10s %6d %10d %10d %12d %12d %8d" % ((k, mark) + v))
        if len(samples) == 2:
            first, last = samples[min(samples)]["service"], samples[max(samples)]["service"]
            self.say("  growth of the service from tick %d to %d: resident %+d kB, "
                     "private %+d kB, private bytes %+d kB, handles %+d with %d processes "
                     "started (under Wine each WinExec leaves one handle behind)" %
                     (min(samples), max(samples), last[0] - first[0], last[1] - first[1],
                      last[3] - first[3], last[4] - first[4],
                      starts[max(samples)] - starts[min(samples)]))

    def started(self):
        """Processes the service has started so far (from the process creation traces)."""
        service = self.m.service_pid()
        with open(self.m.events_path, errors="replace") as f:
            return sum(1 for creator, _ in created_processes(f) if creator == service)

    def executable(self):
        imports = subprocess.run(["i686-w64-mingw32-objdump", "-p", self.m.exe],
                                 capture_output=True, text=True).stdout
        dlls = [line.split(":", 1)[1].strip() for line in imports.splitlines()
                if "DLL Name:" in line]
        ref = os.path.join(self.m.tools_dir, "refservice.exe")
        self.say("Executable: %d bytes, imports %s (reference service: %d bytes)" %
                 (os.path.getsize(self.m.exe), " ".join(dlls), os.path.getsize(ref)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--ticks", type=int, default=1000)
    parser.add_argument("--out")
    args = parser.parse_args()
    # Error events, and process creations to count the processes started.
    debug = "fixme-all,+pid,+timestamp,+process"
    with Machine("bench", args.exe, args.tools, winedebug=debug) as m:
        bench = Bench(m, args)
        bench.setup()
        bench.executable()
        bench.idle()
        bench.command_latency()
        bench.stop_latency()
        bench.memory()
        events = [line for line in open(m.events_path, errors="replace")
                  if "err:eventlog" in line]
        bench.say("Event log lines during the run: %d" % len(events))
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(bench.report) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
