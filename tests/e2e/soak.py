#!/usr/bin/env python3
"""Soak run of the service under Wine, in a fresh prefix.

    soak.py --exe PalvexProManager.exe --tools DIR [--minutes 10] [--seed N]

For the given time: random commands (1 to 5 and bytes that name none) in
"Cmdbuffer.Dat"; event lines appended to "LastEvent.Txt" by a second process
(appendlines.exe) at random intervals, mail on; "GroupList.txt" and
"LastEvent.Txt" held open by another program at random; pause and continue.
Afterwards:
- the service still answers and runs;
- no growth of its handles or memory from the end of the warm-up to the end;
- no appended event line lost: "LastEvent.Txt", read every 50 ms, always
  holds a run of consecutive appended lines, and every line appended before a
  read is either in it or older than its first line (trimmed in order); a gap
  must show in three reads in a row, so that a read that meets a rewrite
  half-way is not counted;
- the service started no process but kernels and notifiers, with their exact
  command lines (every process creation is traced);
- every event log entry is a failure to read a file that was held open, or to
  shorten the event file while it was being appended to.
Exit code 0 when all holds, 1 otherwise.
"""

import argparse
import os
import random
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from palvex_e2e import (EXE, KERNEL, NOTIFIER, RUNNING, SHARED_FOLDER, TOOLS_FOLDER,  # noqa: E402
                        WINEDEBUG, Machine, created_processes, is_program_folder_warning,
                        parse_events, wait_until)

PREFIX = "soak event "
LINE = re.compile(r"^soak event (\d+)$")
HANDLE_GROWTH = 10  # handles
MEMORY_GROWTH = 2048  # kB of private bytes


class Appended:
    """The lines appendlines.exe reports as written, with the time of the report."""

    def __init__(self, process):
        self.lines = []  # (monotonic time, number)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self.thread.start()

    def _read(self, process):
        for raw in process.stdout:
            m = LINE.match(raw.decode().strip())
            if m:
                with self.lock:
                    self.lines.append((time.monotonic(), int(m.group(1))))

    def before(self, moment):
        with self.lock:
            return [n for t, n in self.lines if t < moment]

    def last(self):
        with self.lock:
            return self.lines[-1][1] if self.lines else 0


class Reader:
    """Reads "LastEvent.Txt" every 50 ms and keeps every read that parses."""

    def __init__(self, path):
        self.path = path
        self.reads = []  # (monotonic time the read began, [numbers])
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.wait(0.05):
            start = time.monotonic()
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if data and not data.endswith(b"\r\n"):
                continue  # met a write half-way
            numbers = []
            for line in data.decode("cp1252").split("\r\n")[:-1]:
                m = LINE.match(line)
                if not m:
                    numbers = None
                    break
                numbers.append(int(m.group(1)))
            if numbers is not None:
                self.reads.append((start, numbers))


def missing_lines(read, appended):
    start, numbers = read
    present = set(numbers)
    first = numbers[0] if numbers else None
    gone = set()
    for n in appended.before(start):
        if n not in present and (first is None or n > first):
            gone.add(n)
    if numbers:  # a gap inside the file: those lines were written before the read
        gone |= set(range(numbers[0], numbers[-1] + 1)) - present
    return gone


def started_by(m, pid):
    with open(m.events_path, errors="replace") as f:
        return sum(1 for creator, _ in created_processes(f) if creator == pid)


def windows_sample(m, pid):
    info = m.process_info(pid)
    return info["handles"], info["private"] // 1024, info["workingset"] // 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("soak: %.1f minutes, seed %d" % (args.minutes, args.seed), flush=True)

    with Machine("soak", args.exe, args.tools, winedebug=WINEDEBUG + ",+process") as m:
        os.makedirs(m.shared())
        m.write_shared("GroupList.txt", "7001\r\n7002\r\n")
        m.write_shared("PalvexManager.ini", "[Email]\r\nEnable=1\r\n")
        m.write_shared("LastEvent.Txt", "")
        m.install()
        service = m.service_pid()
        wait_until(lambda: len(m.running(KERNEL)) == 2, 30, 0.3, "the kernels")
        holders = []

        appender = m.start(TOOLS_FOLDER + "appendlines.exe", SHARED_FOLDER + "LastEvent.Txt",
                           "1000000", "50-1500", PREFIX)
        appended = Appended(appender)
        reader = Reader(m.shared("LastEvent.Txt"))

        warmup = min(30.0, args.minutes * 60 / 4)
        time.sleep(warmup)
        baseline = windows_sample(m, service)
        started_before = started_by(m, service)
        deadline = time.monotonic() + args.minutes * 60 - warmup
        samples = [baseline]
        actions = {"command": 0, "hold": 0, "pause": 0}
        paused = False
        next_sample = time.monotonic() + 10
        while time.monotonic() < deadline:
            time.sleep(rng.uniform(0.2, 2.0))
            choice = rng.random()
            if choice < 0.45:
                byte = rng.choice([1, 2, 3, 4, 5, 1, 2, 5, 0, 9])
                m.write_shared("Cmdbuffer.Dat", bytes([byte]))
                actions["command"] += 1
            elif choice < 0.75:
                target = rng.choice(["GroupList.txt", "LastEvent.Txt"])
                holders.append(m.start(TOOLS_FOLDER + "holdfile.exe", SHARED_FOLDER + target,
                                       "r", "none", str(rng.randint(1, 3)),
                                       stdout=subprocess.DEVNULL))
                actions["hold"] += 1
            else:
                m.control("continue" if paused else "pause")
                paused = not paused
                actions["pause"] += 1
            if time.monotonic() >= next_sample:
                samples.append(windows_sample(m, service))
                next_sample += 10
        if paused:
            m.control("continue")
        for h in holders:
            h.wait(timeout=30)
        appender.kill()
        appender.wait(timeout=10)
        time.sleep(4)  # the last trims
        reader.stop.set()
        reader.thread.join()
        final = windows_sample(m, service)
        samples.append(final)
        started_during = started_by(m, service) - started_before

        failures = []

        def expect(condition, text):
            print(("ok    " if condition else "FAIL  ") + text, flush=True)
            if not condition:
                failures.append(text)

        print("actions: %s; lines appended: %d; reads of the event file: %d" %
              (actions, appended.last(), len(reader.reads)), flush=True)
        print("handles / private kB / working set kB, first and last of %d samples: %s %s" %
              (len(samples), samples[0], samples[-1]), flush=True)
        m.wait_state(RUNNING, 15)
        status = m.control("interrogate")
        expect(status[0] == RUNNING, "the service still answers and runs: %s" % (status,))
        # Under Wine every wait for a started program to be ready for input
        # (WaitForInputIdle) leaves one handle behind in the caller, the new
        # process's idle event, which the caller never gets to see: those are
        # the system's. The service closes both handles of every process it
        # starts, and those of its kernels once they have ended.
        expect(final[0] - baseline[0] - started_during <= HANDLE_GROWTH,
               "no handle growth: %d -> %d, with %d processes started" %
               (baseline[0], final[0], started_during))
        expect(final[1] - baseline[1] <= MEMORY_GROWTH,
               "no memory growth: %d kB -> %d kB private" % (baseline[1], final[1]))

        lost = set()
        reads = reader.reads
        for i in range(len(reads) - 2):
            lost |= (missing_lines(reads[i], appended) & missing_lines(reads[i + 1], appended) &
                     missing_lines(reads[i + 2], appended))
        expect(not lost, "no appended event line lost%s" %
               ("" if not lost else ": " + str(sorted(lost)[:20])))
        with open(m.shared("LastEvent.Txt"), "rb") as f:
            tail = f.read().decode("cp1252").split("\r\n")[:-1]
        last = appended.last()
        numbers = [int(LINE.match(t).group(1)) for t in tail if LINE.match(t)]
        expect(len(numbers) == len(tail) and numbers and
               numbers == list(range(numbers[0], numbers[0] + len(numbers))) and
               numbers[-1] in (last, last + 1),
               "the event file holds the newest appended lines in order: %d lines, %s" %
               (len(tail), tail if len(tail) <= 3 else "%r .. %r" % (tail[0], tail[-1])))

        kernel_lines = {m.kernel_line(p) for p in (7001, 7002)}
        notifier_lines = {m.notifier_line(a) for a in (0, 1)}
        with open(m.events_path, errors="replace") as f:
            created = [c for pid, c in created_processes(f) if pid == service]
        odd = [c for c in created if c not in kernel_lines | notifier_lines]
        expect(created and not odd,
               "%d processes started, all kernels and notifiers%s" %
               (len(created), "" if not odd else ": odd ones " + str(odd[:5])))
        children = [p for p in m.processes() if p[1] == service]
        expect(all(p[2] in (KERNEL, NOTIFIER) for p in children),
               "no other child of the service runs: %s" % children)

        # A held file cannot be read; an event file that another program is
        # appending to at that moment can be read but not shortened.
        allowed = {"Cannot open file %s%s" % (SHARED_FOLDER, n)
                   for n in ("GroupList.txt", "LastEvent.Txt")}
        allowed.add("Cannot create file %sLastEvent.Txt" % SHARED_FOLDER)
        # Wine keeps no access lists, so the service warns of the program folder at its
        # start; on Windows the locked folder gives no such warning.
        # The notes of the service at work (1) and of a repeated failure that ended (401)
        # are information, not failures.
        events = [e for e in parse_events(open(m.events_path, errors="replace"))
                  if not is_program_folder_warning(e) and e.ident not in (1, 401)]
        counts = {}
        for e in events:
            counts[e.text] = counts.get(e.text, 0) + 1
        print("events: %s" % counts, flush=True)
        expect(all(e.text in allowed and e.pid == service and e.source == EXE for e in events),
               "every event is a held file, written by the service under its file name")
        print("soak: %s" % ("passed" if not failures else "FAILED"), flush=True)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
