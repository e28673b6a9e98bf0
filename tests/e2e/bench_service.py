#!/usr/bin/env python3
"""Figures of the running service, side by side with two reference services
in the same Wine prefix and the same run: the bare one (refservice.exe: a
control handler and a wait, nothing else) and one of the service's own
design (refdesign.exe: a hidden window on the main thread with a 1-second
timer whose tick looks at two files, the dispatcher on a second thread, a
blocking message loop; nothing else).

    bench_service.py --exe PalvexProManager.exe --tools DIR
                     [--idle-seconds 60] [--runs 20] [--ticks 1000] [--out FILE]

1. Idle cost over --idle-seconds with nothing to do, after the third tick:
   CPU time, context switches (voluntary and involuntary) of the whole
   process and of each of its threads, resident and private memory (from
   /proc of the Wine processes).
2. Latency, median and maximum over --runs: from writing command 5 into
   "Cmdbuffer.Dat" to the file gone (the command taken); from writing command
   1 to the last stand-in kernel gone (three kernels running);
   from the stop request to the stopped status (ControlService, then
   QueryServiceStatus every millisecond, timed inside Wine), for each service.
3. Memory after --ticks ticks with events (a line appended to "LastEvent.Txt"
   about every second, mail on, so each starts the notifier) and commands
   (5, 4, 1, 2 in turn every ten seconds): resident and private memory of
   each service process from /proc, and Windows' own view (working set,
   private bytes, handles), at tick 100 and at the last tick.
4. The executable: size and imported DLLs.
5. The targets, against the reference of the same design: idle context
   switches at most 1.5 times its own, idle CPU within 0.05 % of a core of
   it, private memory at most 1.1 times its own and flat from tick 100 to the
   last tick, stop median at most 1 ms above its own, the executable at most
   1 MiB; and a command taken within 50 ms (median) of being written.
   (File calls per idle tick are counted on the model, where an idle tick
   makes none: FolderWatching.AnIdleHourOfTicksMakesNoCallBeyondTheKernelLook.)
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from palvex_e2e import (EXE, KERNEL, SERVICE, SHARED_FOLDER, TOOLS_FOLDER, Machine,  # noqa
                        check, created_processes, wait_until)

REF = "PalvexRefService"
DESIGN = "PalvexRefDesign"
# Service name -> (image, label in the tables).
SERVICES = {SERVICE: (EXE, "service"), REF: ("refservice.exe", "bare ref"),
            DESIGN: ("refdesign.exe", "design ref")}
CLOCK = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // CLOCK


def thread_switches(pid):
    """[(start time, context switches)] of each thread of the process, in the order the
    threads started (the main thread first)."""
    threads = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                started = int(f.read().rsplit(")", 1)[1].split()[19])
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            threads.append((started, int(tid), switches))
        except OSError:
            pass
    return {tid: (started, switches) for started, tid, switches in sorted(threads)}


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


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def one(values):
    check(len(values) == 1, "expected one process", values)
    return values[0]


class Bench:
    def __init__(self, m, args):
        self.m, self.args = m, args
        self.report = []
        self.idle_figures = {}
        self.stop_figures = {}
        self.memory_figures = {}
        self.exe_size = 0
        self.taken_median = None

    def say(self, text=""):
        print(text, flush=True)
        self.report.append(text)

    def pids(self):
        """Linux and Windows pids of the service and the reference services."""
        m = self.m
        procs = m.processes()
        result = {}
        for name, (image, label) in SERVICES.items():
            windows = m.service_pid() if name == SERVICE else one(
                [p[0] for p in procs if p[2] == image])
            result[label] = (one(m.linux_pids(image)), windows)
        return result

    def start_all(self):
        for name in SERVICES:
            code, out, _ = self.m.tool("scctl", "start", name)
            check(code == 0, "could not start " + name, out)
        for name in SERVICES:
            code, out, _ = self.m.tool("scctl", "wait", name, "running", "30000", timeout=60)
            check(code == 0, name + " does not run", out)

    def setup(self):
        m = self.m
        os.makedirs(m.shared(), exist_ok=True)
        m.write_shared("GroupList.txt", "")
        shutil.copy2(os.path.join(m.tools_dir, "refdesign.exe"),
                     m.linux_path(TOOLS_FOLDER + "refdesign.exe"))
        m.install()
        code, out, _ = m.wine(TOOLS_FOLDER + "refservice.exe", "/install", REF)
        check(code == 0, "could not install the reference service", out)
        code, out, _ = m.wine(TOOLS_FOLDER + "refdesign.exe", "/install", DESIGN, SHARED_FOLDER)
        check(code == 0, "could not install the reference service of the same design", out)
        for name in (REF, DESIGN):
            code, out, _ = m.tool("scctl", "start", name)
            check(code == 0, "could not start " + name, out)
            m.tool("scctl", "wait", name, "running", "30000", timeout=60)
        time.sleep(5)  # past the third tick

    def idle(self):
        seconds = self.args.idle_seconds
        pids = self.pids()
        before = {k: (cpu_ms(lp), thread_switches(lp)) for k, (lp, _) in pids.items()}
        load_before = load()
        time.sleep(seconds)
        after = {k: (cpu_ms(lp), thread_switches(lp), memory_kb(lp))
                 for k, (lp, _) in pids.items()}
        self.say("Idle over %d s after the third tick (load average before: %s):"
                 % (seconds, load_before))
        self.say("  %-10s %9s %7s %12s %10s %10s   %s" %
                 ("", "cpu ms", "% core", "switches/s", "resident", "private",
                  "switches/s of each thread, main first"))
        for k in pids:
            cpu = after[k][0] - before[k][0]
            threads = []
            for tid, (_, switches) in after[k][1].items():
                threads.append((switches - before[k][1].get(tid, (0, 0))[1]) / seconds)
            total = sum(threads)
            rss, private = after[k][2]
            self.idle_figures[k] = {"cpu": 100.0 * cpu / (seconds * 1000), "switches": total,
                                    "private": private}
            self.say("  %-10s %9d %7.3f %12.1f %10d %10d   %s" %
                     (k, cpu, 100.0 * cpu / (seconds * 1000), total, rss, private,
                      " ".join("%.1f" % t for t in threads)))
        self.say("  (load average after: %s)" % load())

    def command_taken(self):
        m = self.m
        times = []
        for _ in range(self.args.runs):
            time.sleep(random.uniform(0.2, 1.2))  # any phase of the tick
            start = time.monotonic()
            m.write_shared("Cmdbuffer.Dat", b"\x05")
            while os.path.exists(m.shared("Cmdbuffer.Dat")):
                time.sleep(0.001)
            times.append((time.monotonic() - start) * 1000)
        self.taken_median = statistics.median(times)
        self.say("Command 5 written to the mailbox file gone over %d runs: median %.0f ms, "
                 "max %.0f ms" % (len(times), statistics.median(times), max(times)))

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
        figures = {name: [] for name in SERVICES}
        for run in range(self.args.runs):
            if run:
                self.start_all()
            time.sleep(random.uniform(1.0, 2.0))
            order = list(SERVICES)
            random.shuffle(order)  # none always first
            for name in order:
                code, out, _ = m.tool("scctl", "timed-stop", name, "30000", timeout=60)
                check(code == 0, "stop failed for " + name, out)
                figures[name].append(float(out.split("ms=")[1]))
        self.say("Stop request to stopped status over %d runs:" % self.args.runs)
        for name, values in figures.items():
            label = SERVICES[name][1]
            self.stop_figures[label] = statistics.median(values)
            self.say("  %-10s median %6.1f ms, max %6.1f ms" %
                     (label, statistics.median(values), max(values)))

    def memory(self):
        m = self.m
        m.write_shared("GroupList.txt", "7001\r\n")
        m.write_shared("PalvexManager.ini", "[Email]\r\nEnable=1\r\n")
        m.write_shared("LastEvent.Txt", "")
        self.start_all()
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
        self.memory_figures = samples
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
        self.exe_size = os.path.getsize(self.m.exe)
        self.say("Executable: %d bytes, imports %s (reference service: %d bytes)" %
                 (self.exe_size, " ".join(dlls), os.path.getsize(ref)))

    def targets(self):
        """Each target against the reference of the same design, met or missed."""
        rows = []
        idle, ref = self.idle_figures.get("service"), self.idle_figures.get("design ref")
        if idle and ref:
            rows.append(("idle context switches <= 1.5 x reference",
                         "%.1f/s vs %.1f/s" % (idle["switches"], ref["switches"]),
                         idle["switches"] <= 1.5 * max(ref["switches"], 0.1)))
            rows.append(("idle CPU within 0.05 % of a core of the reference",
                         "%.3f %% vs %.3f %%" % (idle["cpu"], ref["cpu"]),
                         idle["cpu"] <= ref["cpu"] + 0.05))
            rows.append(("idle private memory <= 1.1 x reference",
                         "%d kB vs %d kB (%.2f)" % (idle["private"], ref["private"],
                                                    idle["private"] / ref["private"]),
                         idle["private"] <= 1.1 * ref["private"]))
        for mark, values in sorted(self.memory_figures.items()):
            service, design = values["service"][1], values["design ref"][1]
            rows.append(("private memory at tick %d <= 1.1 x reference" % mark,
                         "%d kB vs %d kB (%.2f)" % (service, design, service / design),
                         service <= 1.1 * design))
        if len(self.memory_figures) == 2:
            first, last = (self.memory_figures[k]["service"][1]
                           for k in sorted(self.memory_figures))
            rows.append(("private memory flat from tick %d to %d" % tuple(
                sorted(self.memory_figures)), "%+d kB" % (last - first), last - first <= 64))
        stop, ref_stop = self.stop_figures.get("service"), self.stop_figures.get("design ref")
        if stop is not None and ref_stop is not None:
            rows.append(("stop median <= reference + 1 ms",
                         "%.1f ms vs %.1f ms" % (stop, ref_stop), stop <= ref_stop + 1.0))
        if self.taken_median is not None:
            rows.append(("command taken median <= 50 ms", "%.0f ms" % self.taken_median,
                         self.taken_median <= 50))
        rows.append(("executable <= 1 MiB", "%d bytes" % self.exe_size,
                     self.exe_size <= 1024 * 1024))
        self.say("Targets against the reference of the same design:")
        for what, figures, met in rows:
            self.say("  %-52s %-30s %s" % (what, figures, "met" if met else "MISSED"))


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
        bench.command_taken()
        bench.command_latency()
        bench.stop_latency()
        bench.memory()
        bench.targets()
        events = [line for line in open(m.events_path, errors="replace")
                  if "err:eventlog" in line]
        bench.say("Event log lines during the run: %d" % len(events))
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(bench.report) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
