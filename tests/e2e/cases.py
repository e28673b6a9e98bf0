"""The end-to-end cases: the real service in a fresh Wine prefix each, seen as
the suite's other programs and an operator see it."""

import json
import os
import shutil
import socket
import stat
import subprocess
import threading
import time
import urllib.request

from palvex_e2e import (EXE, KERNEL, NOTIFIER, PAUSED, PROGRAM_FOLDER, RUNNING, SERVICE,
                        SHARED_FOLDER, STOPPED, WINEDEBUG, StandinWatcher, check, created_processes,
                        parse_events, wait_until)

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


def lines_of(data):
    return data.decode("cp1252").split("\r\n")[:-1] if data else []


def seed_shared_folder(m, files):
    """Creates the shared folder before the service first runs, as the suite's installer would."""
    os.makedirs(m.shared(), exist_ok=True)
    for name, data in files.items():
        m.write_shared(name, data)


def wait_kernels(m, ports, timeout=20, exclude=()):
    """Waits until exactly the kernels for ports run, none of them one of the pids in exclude."""
    want = sorted(m.kernel_line(p) for p in ports)

    def ready():
        live = {pid: cmd for pid, cmd in m.live_standins().items()
                if cmd and KERNEL in cmd}
        if sorted(live.values()) == want and not set(live) & set(exclude):
            return [live]  # true even when no kernel is wanted
        return None

    return wait_until(ready, timeout, 0.2, "kernels %s" % (ports,))[0]


def tree(root):
    """{relative path: (kind, size, mtime)} of everything below root."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            kind = "dir" if stat.S_ISDIR(st.st_mode) else "file"
            result[os.path.relpath(path, root)] = (kind, 0 if kind == "dir" else st.st_size,
                                                   0 if kind == "dir" else st.st_mtime_ns)
    return result


class Sampler:
    """Calls a function every period seconds on a thread of its own while in the block."""

    def __init__(self, function, period):
        self.function, self.period = function, period
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.wait(self.period):
            self.function()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        return False


def no_events(m):
    events = m.events()
    check(events == [], "unexpected event log entries", *events)


@case
def install_start(m):
    """/INSTALL /SILENT: registration, start, first-tick set-up and third-tick kernel start."""
    # Kernels of an earlier run: one by the kernel's own name, one whose name
    # merely ends with it, and one that differs in letter case only.
    shutil.copy2(m.program(KERNEL), m.program("OldDEVEVODIREdi.exe"))
    os.makedirs(m.linux_path("C:\\other\\"))
    shutil.copy2(m.program(KERNEL), m.linux_path("C:\\other\\devevodiredi.exe"))
    m.start(PROGRAM_FOLDER + KERNEL, "9001")
    m.start(PROGRAM_FOLDER + "OldDEVEVODIREdi.exe", "9002")
    m.start("C:\\other\\devevodiredi.exe", "9003")
    old = wait_until(lambda: (lambda names: names if len(names) == 3 else None)(
        {p[2]: p[0] for p in m.processes()
         if p[2] in (KERNEL, "OldDEVEVODIREdi.exe", "devevodiredi.exe")}), 20, 0.2,
        "the old kernels")

    with StandinWatcher(m) as watch:
        code, out, err = m.product("/INSTALL", "/SILENT")
        check(code == 0, "/INSTALL /SILENT should end with exit code 0", code, err[-2000:])

        # First tick: the shared folder with its two empty list files.
        wait_until(lambda: os.path.exists(m.shared("GroupList.txt")), 20, 0.02,
                   "the shared folder's list files")
        first_tick = time.monotonic()
        check(m.read_shared("GroupName.txt") == b"", "GroupName.txt is created empty")
        check(m.read_shared("GroupList.txt") == b"", "GroupList.txt is created empty")
        # Another program of the suite lists two groups before the third tick.
        m.write_shared("GroupList.txt", "7001\r\n7002\r\n")

        live = wait_kernels(m, [7001, 7002])
        kernels = [s for s in watch.seen if s[2] == KERNEL and s[1] in live]

    with open(m.program("UserPath.dat"), "rb") as f:
        check(f.read() == (SHARED_FOLDER + "\r\n,").encode(), "UserPath.dat bytes")

    check([k[3] for k in kernels] == [m.kernel_line(7001), m.kernel_line(7002)],
          "one kernel per listed port, in list order, with the quoted program path",
          *kernels)
    started = kernels[0][0] - first_tick
    check(1.6 <= started <= 8, "kernels start on the third tick, not before", started)
    gap = kernels[1][0] - kernels[0][0]
    check(0.35 <= gap <= 2.0, "kernels start 500 ms apart", gap)

    running = {p[0] for p in m.processes()}
    check(old[KERNEL] not in running and old["OldDEVEVODIREdi.exe"] not in running,
          "every running kernel is terminated first, also one whose name ends the same")
    check(old["devevodiredi.exe"] in running, "a name differing in letter case is left alone")

    code, out, _ = m.tool("scctl", "qc", SERVICE)
    check(code == 0, "the service is registered", out)
    config = dict(line.split("=", 1) for line in out.splitlines())
    expected = {"type": "0x10", "start": "2", "errorcontrol": "0",
                "binpath": '"%s%s"' % (PROGRAM_FOLDER, EXE), "account": "LocalSystem",
                "display": SERVICE, "group": "", "dependencies": ""}
    check(config == expected, "service configuration", config, expected)
    check(m.status() == (RUNNING, 0x7, 0, 5000, 0), "running status", m.status())
    no_events(m)
    # Wine keeps no access lists: the lock /INSTALL set is not there, and the service, as it
    # started, warned once that the folder's owner (Wine's user) may change it.
    warnings = m.program_folder_warnings()
    check(len(warnings) == 1 and warnings[0].source == SERVICE and
          warnings[0].text.endswith("(owner)"),
          "one warning of the program folder, from the service's start", *warnings)


@case
def commands(m):
    """Commands 1, 2, 4 and 5 and the bytes that name no command, through Cmdbuffer.Dat."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n"})
    m.install()
    first = wait_kernels(m, [7001, 7002])

    m.command(1)
    wait_kernels(m, [])

    m.command(2)
    second = wait_kernels(m, [7001, 7002], exclude=first)

    # The first byte alone names the command; bytes after it change nothing.
    m.write_shared("Cmdbuffer.Dat", b"\x02\x01\x03\x05\x01\x01\x01\x01\x05\x05")
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.05, "deletion")
    third = wait_kernels(m, [7001, 7002], exclude=second)

    # An empty mailbox file repeats the last command.
    m.write_shared("Cmdbuffer.Dat", b"")
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.05, "deletion")
    fourth = wait_kernels(m, [7001, 7002], exclude=third)

    # A mailbox file that its writer still holds open waits: neither its own
    # command nor the previous one runs until it can be read.
    holder = held_mailbox(m, b"\x01")
    time.sleep(2.5)
    check(sorted(wait_kernels(m, [7001, 7002])) == sorted(fourth) and
          os.path.exists(m.shared("Cmdbuffer.Dat")), "a held mailbox file runs no command")
    m.release(holder)
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.05, "deletion")
    wait_kernels(m, [])
    m.command(2)
    fifth = wait_kernels(m, [7001, 7002])

    # 0, 6 and 255 name no command: the file goes, the kernels stay.
    for byte in (0, 6, 255):
        m.command(byte)
    time.sleep(1.2)
    check(sorted(wait_kernels(m, [7001, 7002])) == sorted(fifth),
          "a byte that names no command leaves the kernels alone")

    # Command 4 while mail is off leaves the notifier alone.
    m.start(PROGRAM_FOLDER + NOTIFIER, "by-hand")
    hand = wait_until(lambda: m.running(NOTIFIER), 20, 0.2, "the hand-started notifier")
    m.command(4)
    time.sleep(1.5)
    check(m.running(NOTIFIER) == hand, "command 4 with mail off changes no notifier")

    # Command 5 reads the settings; then command 4 replaces the notifier.
    m.write_shared("PalvexManager.ini", "[Email]\r\nEnable=1\r\n")
    m.command(5)
    m.command(4)
    live = wait_until(lambda: m.live_notifier_lines() == [m.notifier_line(0)] and
                      m.running(NOTIFIER), 15, 0.2, "the notifier started with 0")
    check(hand[0] not in live, "the running notifier is terminated first")
    check(m.status()[0] == RUNNING, "the service runs on")
    no_events(m)


def held_mailbox(m, data):
    """Leaves a mailbox file whose writer holds it open, sharing nothing, from the moment it
    appears (a command is taken as soon as a mailbox file appears): written and held under
    another name, then renamed from Linux, which Windows' sharing does not stop."""
    m.write_shared("Cmdbuffer.Dat.held", data)
    holder = m.hold(SHARED_FOLDER + "Cmdbuffer.Dat.held", "w", "none")
    os.rename(m.shared("Cmdbuffer.Dat.held"), m.shared("Cmdbuffer.Dat"))
    return holder


def event_lines(m):
    try:
        with open(m.shared("LastEvent.Txt"), "rb") as f:
            return len(lines_of(f.read()))
    except OSError:
        return None


def right_after_a_tick(m):
    """Waits until a tick has just cut a line from the long event file; returns its line count."""
    before = event_lines(m)
    return wait_until(lambda: (lambda n: n if n is not None and n < before else None)(
        event_lines(m)), 10, 0.002, "a tick to cut the event file")


@case
def commands_at_once(m):
    """A command is taken as soon as it is left, not at the next tick: the event file, which the
    ticks cut by one line each, still has the lines it had when the command was left. Written
    from Linux, and by palvexctl."""
    long_file = "".join("line %d\r\n" % i for i in range(400))
    seed_shared_folder(m, {"GroupList.txt": "", "LastEvent.Txt": long_file})
    m.install()
    for round in range(3):
        lines = right_after_a_tick(m)
        m.write_shared("Cmdbuffer.Dat", bytes([5]))
        wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 5, 0.002,
                   "Cmdbuffer.Dat to be taken")
        check(event_lines(m) == lines, "a command from Linux waited for a tick", round, lines,
              event_lines(m))
    # palvexctl's own start takes a while under Wine: it has returned once its file is in place,
    # and by then the file is already gone, though no tick has passed since it was renamed in.
    for round in range(3):
        right_after_a_tick(m)
        code, out, err = palvexctl(m, "command", "5")
        check(code == 0, "palvexctl command 5", code, out, err)
        lines = event_lines(m)
        wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 5, 0.002,
                   "Cmdbuffer.Dat to be taken")
        check(event_lines(m) == lines, "a command from palvexctl waited for a tick", round, lines,
              event_lines(m))
    # The state file is written once the command has finished, just after its file went.
    wait_until(lambda: (state_file(m) or {}).get("commandsTotal") == {"reload-settings": 6}, 5,
               0.05, "six commands in the state file")


@case
def data_cleanup(m):
    """Command 3 removes exactly the unlisted ports' data folders and restarts the kernels."""
    outside = m.linux_path("C:\\users\\Public\\Documents\\canary.txt")
    with open(outside, "wb") as f:
        f.write(b"outside")
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7003\r\n"})
    keep = ["7000", "7001", "7003", "7129", "07002", "7002x", "abc", "70010"]
    remove = ["7002", "7004", "7064", "7128"]
    for name in keep + remove:
        os.makedirs(os.path.join(m.shared(name), "sub", "deeper"))
        for where in ("", "sub", os.path.join("sub", "deeper")):
            with open(os.path.join(m.shared(name), where, "data.bin"), "wb") as f:
                f.write(b"x" * 100)
        read_only = os.path.join(m.shared(name), "sub", "readonly.txt")
        with open(read_only, "wb") as f:
            f.write(b"keep me")
        os.chmod(read_only, 0o444)
    m.write_shared("7005", b"a file, not a folder")
    before = tree(m.shared())
    outside_before = tree(m.linux_path("C:\\users\\Public\\Documents\\"))

    m.install()
    first = wait_kernels(m, [7001, 7003])
    m.command(3)
    wait_kernels(m, [7001, 7003], exclude=first)

    after = tree(m.shared())
    expect = {k: v for k, v in before.items()
              if k.split(os.sep)[0] not in remove}
    for name in ("UserPath.dat", "GroupName.txt"):
        expect.pop(name, None)
        after.pop(name, None)
    check(after == expect, "exactly the unlisted ports' folders are gone",
          "missing: %s" % sorted(set(expect) - set(after)),
          "left over: %s" % sorted(set(after) - set(expect)))
    check(tree(m.linux_path("C:\\users\\Public\\Documents\\")) == outside_before,
          "nothing outside the shared folder changes")
    check(m.status()[0] == RUNNING, "the service runs on")
    no_events(m)


@case
def event_watch(m):
    """LastEvent.Txt trimmed one line per tick; a changed last line starts the notifier."""
    seed_shared_folder(m, {
        "LastEvent.Txt": "".join("event %d\r\n" % i for i in range(1, 7)),
        "PalvexManager.ini": "[Email]\r\nEnable=1\r\n"})
    contents = []  # (time, lines) of every distinct, whole content seen

    def sample():
        data = m.read_shared("LastEvent.Txt")
        lines = lines_of(data)
        numbers = [int(l.split()[-1]) for l in lines if l.startswith("event ")]
        whole = len(numbers) == len(lines) and numbers == list(
            range(numbers[0], numbers[0] + len(numbers))) if numbers else False
        if whole and (not contents or contents[-1][1] != lines):
            contents.append((time.monotonic(), lines))

    m.start(PROGRAM_FOLDER + NOTIFIER, "by-hand")
    hand = wait_until(lambda: m.running(NOTIFIER), 20, 0.2, "the hand-started notifier")
    sample()
    with Sampler(sample, 0.02):
        m.install()
        wait_until(lambda: contents and len(contents[-1][1]) == 3, 20, 0.1,
                   "the trim to three lines")
        settled = os.stat(m.shared("LastEvent.Txt")).st_mtime_ns
        time.sleep(3)  # three more ticks
    check(os.stat(m.shared("LastEvent.Txt")).st_mtime_ns == settled,
          "a file of three lines is not rewritten")
    seen = [c[1] for c in contents]
    expect = [["event %d" % i for i in range(first, 7)] for first in range(1, 5)]
    check(seen == expect, "one line removed per tick, oldest first", *seen)
    gaps = [b[0] - a[0] for a, b in zip(contents, contents[1:])]
    # Ticks come about a second apart (a late one may be followed sooner).
    check(all(g >= 0.2 for g in gaps), "one trim per tick", gaps)
    # The settings were read on the third tick; the event that was there
    # already never starts the notifier.
    check(m.running(NOTIFIER) == hand, "an old event starts no notifier")

    def append(line):
        with open(m.shared("LastEvent.Txt"), "ab") as f:
            f.write(line.encode() + b"\r\n")

    append("event 7")
    live = wait_until(lambda: m.live_notifier_lines() == [m.notifier_line(1)] and
                      m.running(NOTIFIER), 15, 0.2, "the notifier for event 7")
    check(hand[0] not in live, "the running notifier is terminated first")
    wait_until(lambda: lines_of(m.read_shared("LastEvent.Txt")) ==
               ["event 5", "event 6", "event 7"], 10, 0.1, "the trim after event 7")

    # The same last line again is no change.
    m.write_shared("LastEvent.Txt", "event 5\r\nevent 6\r\nevent 7\r\n")
    time.sleep(2.5)
    check(m.running(NOTIFIER) == live, "an unchanged last line starts no notifier")

    append("Event 7")  # differs in letter case only
    wait_until(lambda: m.running(NOTIFIER) and m.running(NOTIFIER) != live, 15, 0.2,
               "the notifier for a changed last line")
    check(len(m.running(NOTIFIER)) == 1, "exactly one notifier runs")
    check(m.status()[0] == RUNNING, "the service runs on")
    no_events(m)


@case
def tick_failure(m):
    """A list file held open by another program: logged with the exact text; ticks go on."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n"})
    m.install()
    service = m.service_pid()
    first = wait_kernels(m, [7001])
    holder = m.hold(SHARED_FOLDER + "GroupList.txt", "r", "none")
    m.write_shared("LastEvent.Txt", "".join("event %d\r\n" % i for i in range(1, 7)))
    m.write_shared("Cmdbuffer.Dat", b"\x02")

    text = "Cannot open file %sGroupList.txt" % SHARED_FOLDER
    failed = wait_until(lambda: [e for e in m.events() if e.text == text], 15, 0.2,
                        "the event of the failed tick")
    check(failed[0].source == EXE and failed[0].pid == service,
          "the failure is written by the service process under its file name", failed[0])
    # The next ticks go on: the event file is trimmed, the command is tried again.
    wait_until(lambda: len(lines_of(m.read_shared("LastEvent.Txt"))) == 3, 15, 0.1,
               "ticks after the failure")
    # The same failure on the next ticks is counted, not written again (once an hour at most).
    time.sleep(3)
    check(len([e for e in m.events() if e.text == text]) == 1,
          "the same failure on the next ticks is not written again", *m.events())
    check(failed[0].ident == 0 and failed[0].strings == [text],
          "the failure itself keeps identifier 0 and its one text", failed[0])
    check(os.path.exists(m.shared("Cmdbuffer.Dat")), "the failed command stays in the mailbox")
    check(set(first) <= set(m.live_standins()),
          "a list that cannot be read terminates no kernel", m.live_standins())
    others = [e for e in m.events() if e.text != text]
    check(others == [], "no other event", *others)

    m.release(holder)
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.1,
               "the command once the file is free")
    # Its end is one information event with the failure's text and the number of ticks.
    ended = wait_until(lambda: [e for e in m.events() if e.ident == 401], 10, 0.2,
                       "the failure's end")
    check(len(ended) == 1 and ended[0].type == 4 and ended[0].strings[0] == text and
          int(ended[0].strings[1]) >= 4 and
          ended[0].text == "%s (ended after %s ticks)" % (text, ended[0].strings[1]),
          "one information event closes the failure", *ended)
    wait_kernels(m, [7001], exclude=first)
    check(m.status()[0] == RUNNING, "the service runs on")


tick_failure.winedebug = WINEDEBUG + ",trace+eventlog"


@case
def service_controls(m):
    """Pause (ticks go on), interrogate, continue, a custom code and stop."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n"})
    m.install()
    wait_kernels(m, [7001, 7002])

    m.control("pause")
    m.wait_state(PAUSED, 10)
    m.command(1)  # ticks go on while paused
    wait_kernels(m, [])
    check(m.control("interrogate")[:2] == (PAUSED, 0x7), "interrogate while paused")
    m.command(2)
    kernels = wait_kernels(m, [7001, 7002])

    m.control("continue")
    m.wait_state(RUNNING, 10)
    check(m.control("interrogate") == (RUNNING, 0x7, 0, 5000, 0), "interrogate while running")
    code, out, _ = m.tool("scctl", "control", SERVICE, "200")
    check(code == 0, "a custom control code is accepted", out)
    time.sleep(0.5)
    check(m.status()[0] == RUNNING, "a custom control code changes nothing")

    service = m.service_pid()
    waiter = m.start_waiter(service)
    m.control("stop")
    out = m.wait_state(STOPPED, 15)
    check(m.exit_code(waiter) == 0, "the stopped service process ends with exit code 0")
    check(sorted(wait_kernels(m, [7001, 7002])) == sorted(kernels),
          "the kernels keep running after the stop")

    # The next run's third tick replaces the kernels.
    code, out, _ = m.tool("scctl", "start", SERVICE)
    check(code == 0, "the service starts again", out)
    m.wait_state(RUNNING, 20)
    wait_kernels(m, [7001, 7002], exclude=kernels)
    no_events(m)


def box(m, caption, timeout=30):
    code, out, _ = m.tool("boxes", "wait", caption, str(timeout * 1000), timeout=timeout + 30)
    check(code == 0, "no %r box" % caption, out)
    _, got, text = out.rstrip("\n").split("\t", 2)
    return text


def confirm(m, caption):
    code, _, _ = m.tool("boxes", "confirm", caption)
    check(code == 0, "the %r box could not be confirmed" % caption)


@case
def install_boxes(m):
    """Installation messages, no work done under the boxes, removal."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n"})
    trace = os.path.join(m.work, "installer.log")
    with open(trace, "wb") as err:
        installer = m.start_product("/INSTALL", stderr=err, winedebug=WINEDEBUG + ",+process")
    check(box(m, "Information") == "Service installed successfully", "success message")
    procs = m.processes()
    scm = [p[0] for p in procs if p[2].lower() == "services.exe"]
    mine = [p[0] for p in procs if p[2] == EXE and p[1] not in scm]
    check(len(mine) == 1, "one installing process", procs)

    # While the box is open the installing process's timer fires, but only the service does
    # the service's work: the installer starts no kernel, however long its box waits.
    def kernel_starts():
        with open(trace, errors="replace") as f:
            return [c for pid, c in created_processes(f) if pid == mine[0]]

    time.sleep(6)
    check(kernel_starts() == [], "the installing process starts no kernel", kernel_starts())
    confirm(m, "Information")
    check(installer.wait(timeout=20) == 0, "the installing process ends with exit code 0")
    m.wait_state(RUNNING, 20)
    check(kernel_starts() == [], "the installing process started no kernel", kernel_starts())
    first = wait_kernels(m, [7001], timeout=30)

    again = m.start_product("/INSTALL")
    check(box(m, "Error") == 'Service "%s" failed to install with error: '
          '"Win32 Error.  Code: 1073.\nService exists"' % SERVICE, "second installation")
    time.sleep(4)
    check(set(first) == {pid for pid, cmd in m.live_standins().items() if cmd and KERNEL in cmd},
          "a second installation leaves the service's kernels alone", m.live_standins())
    confirm(m, "Error")
    check(again.wait(timeout=20) == 0, "a failed installation still ends with exit code 0")

    remove = m.start_product("/UNINSTALL")
    check(box(m, "Information") == "Service uninstalled successfully", "removal message")
    confirm(m, "Information")
    check(remove.wait(timeout=20) == 0, "removal ends with exit code 0")
    m.control("stop")
    m.wait_state(0, 20)  # gone once it has stopped

    again = m.start_product("/UNINSTALL", "/SILENT")
    check(box(m, "Error") == 'Service "%s" failed to uninstall with error: '
          '"Win32 Error.  Code: 1060.\nService does not exist"' % SERVICE,
          "removal of a service that is not there, shown even when silent")
    confirm(m, "Error")
    check(again.wait(timeout=20) == 0, "a failed removal still ends with exit code 0")


@case
def foreign_files(m):
    """Files as people and archives leave them: a list saved with a byte order mark, files
    dated 1970 or 2110."""
    year_2110 = 4417977600
    listed = b"\xef\xbb\xbf7001\r\n7002\r\n"
    seed_shared_folder(m, {"GroupList.txt": listed, "GroupName.txt": b"Plant A\r\n"})
    for port in (7001, 7002, 7003):
        m.write_shared(os.path.join(str(port), "data.dat"), b"d")
    os.utime(m.shared("GroupList.txt"), (0, 0))
    os.utime(m.shared("GroupName.txt"), (year_2110, year_2110))

    m.install()
    first = wait_kernels(m, [7001, 7002], timeout=60)
    check(m.read_shared("GroupList.txt") == listed, "a list dated 1970 keeps its bytes")
    check(m.read_shared("GroupName.txt") == b"Plant A\r\n", "a name file dated 2110 keeps its bytes")

    m.write_shared("Cmdbuffer.Dat", b"\x03")
    os.utime(m.shared("Cmdbuffer.Dat"), (0, 0))
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.05,
               "a mailbox file dated 1970 to be taken")
    wait_kernels(m, [7001, 7002], exclude=first)
    check(os.path.exists(m.shared(os.path.join("7001", "data.dat"))),
          "the first port of a marked list is listed: its folder stays")
    check(os.path.exists(m.shared(os.path.join("7002", "data.dat"))), "a listed folder stays")
    check(not os.path.exists(m.shared("7003")), "an unlisted folder goes")
    no_events(m)


@case
def huge_event_line(m):
    """An 800 MB event file of one line: read in pieces, no tick runs out of memory; no event,
    no box, the file left as it is."""
    seed_shared_folder(m, {"GroupList.txt": b""})
    size = 800 // 64 * 64 * 1024 * 1024 + 2
    with open(m.shared("LastEvent.Txt"), "wb") as f:
        chunk = b"e" * (64 * 1024 * 1024)
        for _ in range(800 // 64):
            f.write(chunk)
        f.write(b"\r\n")
    try:
        m.install()
        wait_until(lambda: m.control("interrogate")[0] == RUNNING, 30, 0.5, "the running service")
        time.sleep(5)  # several ticks, each reading the whole line
        check(m.control("interrogate")[0] == RUNNING, "the service answers")
        code, out, _ = m.tool("boxes", "list")
        check(code == 0 and out.strip() == "", "the service shows no box", out)
        check(os.path.getsize(m.shared("LastEvent.Txt")) == size, "the file is left as it is")
        no_events(m)
    finally:
        os.remove(m.shared("LastEvent.Txt"))


@case
def million_events(m):
    """A LastEvent.Txt of a million lines is cut to its last three lines within a few ticks,
    its last line kept, with one information event that counts the lines removed."""
    seed_shared_folder(m, {
        "GroupList.txt": b"",
        "LastEvent.Txt": b"".join(b"event %d\r\n" % i for i in range(1, 1000001))})
    last_three = ["event 999998", "event 999999", "event 1000000"]
    m.install()
    wait_until(lambda: lines_of(m.read_shared("LastEvent.Txt")) == last_three, 30, 0.2,
               "the cut to the last three lines")
    text = ("The event file %sLastEvent.Txt held 1000000 lines; its first 999997 were removed "
            "at once and its last three kept" % SHARED_FOLDER)
    cut = wait_until(lambda: [e for e in m.events() if e.text == text], 10, 0.2,
                     "the information event")
    check(cut[0].source == SERVICE, "written under the service's name", cut[0])
    time.sleep(3)  # three more ticks
    check(lines_of(m.read_shared("LastEvent.Txt")) == last_three, "the last three lines stay")
    check(len([e for e in m.events() if e.text == text]) == 1, "one information event",
          *m.events())
    check([e for e in m.events() if e.text != text] == [], "no other event", *m.events())
    check(m.status()[0] == RUNNING, "the service runs on")


million_events.winedebug = WINEDEBUG + ",trace+eventlog"


@case
def started_by_hand(m):
    """Started without the service control manager: one event with the system text, exit 0."""
    log = os.path.join(m.work, "by-hand.log")
    with open(log, "wb") as err:
        p = m.start_product(stderr=err)
        code = p.wait(timeout=30)
    check(code == 0, "the process ends with exit code 0", code)
    with open(log, encoding="utf-8", errors="replace") as f:
        events = [(e.source, e.text) for e in parse_events(f)]
    check(events == [(EXE, "Service controller connect failed")],
          "one event with the system text for 1063 under the executable's name", events)
    # Wine's dispatcher call takes seconds to fail: long enough for several timer periods,
    # none of which does the service's work.
    check(not os.path.exists(m.shared()), "started by hand, it makes no shared folder")
    check(not os.path.exists(m.program("UserPath.dat")), "started by hand, it writes no record")


@case
def hostile_shared_folder(m):
    """Odd and huge files in the shared folder: the service runs on and stays inside it."""
    canary = m.linux_path("C:\\users\\Public\\Documents\\canary.txt")
    with open(canary, "wb") as f:
        f.write(b"outside")
    seed_shared_folder(m, {})
    os.makedirs(m.shared("Cmdbuffer.Dat"))
    m.write_shared(os.path.join("Cmdbuffer.Dat", "inside.txt"), b"\x03")
    junk = (b"7003\r\n\x00\xff\r" * 16 + b"\n" * 3) * 120000
    m.write_shared("GroupList.txt", b"7001\r\n7002\r\n\x00" + junk[:10 * 1024 * 1024])
    line = b"%07d " + b"e" * 92 + b"\r\n"
    count = 50 * 1024 * 1024 // len(line % 0)
    with open(m.shared("LastEvent.Txt"), "wb") as f:
        f.write(b"".join(line % i for i in range(count)))
    os.makedirs(os.path.join(m.shared("7005"), "sub"))
    for name in ("held.dat", os.path.join("sub", "other.dat")):
        with open(os.path.join(m.shared("7005"), name), "wb") as f:
            f.write(b"data")
    outside = {p: tree(m.linux_path(p)) for p in ("C:\\users\\Public\\Documents\\",
                                                 PROGRAM_FOLDER, "C:\\palvex-tools\\")}

    m.install()
    wait_kernels(m, [7001, 7002], timeout=60)
    check(os.path.isdir(m.shared("Cmdbuffer.Dat")), "a mailbox that is a folder stays")
    for _ in range(3):
        check(m.control("interrogate")[0] == RUNNING, "the service answers")
        time.sleep(1)

    # The event file loses its first line per tick and keeps its last.
    with open(m.shared("LastEvent.Txt"), "rb") as f:
        head = f.read(len(line % 0))
        f.seek(-len(line % 0), os.SEEK_END)
        tail = f.read()
    check(tail == line % (count - 1), "the newest event stays")
    check(head != line % 0 and head.endswith(b"\r\n"), "the oldest events go", head)

    shutil.rmtree(m.shared("Cmdbuffer.Dat"))
    holder = m.hold(SHARED_FOLDER + "7005\\held.dat", "r", "none")
    first = wait_kernels(m, [7001, 7002])
    m.command(3, timeout=60)
    wait_kernels(m, [7001, 7002], exclude=first, timeout=60)
    check(os.path.exists(os.path.join(m.shared("7005"), "held.dat")),
          "a file held open by another program stays")
    check(not os.path.exists(os.path.join(m.shared("7005"), "sub")),
          "what can be removed around it goes")
    m.release(holder)
    check(m.control("interrogate")[0] == RUNNING, "the service answers")
    for path, before in outside.items():
        # What the service and the stand-in kernel write beside themselves.
        written = ("standin-log.txt", "UserPath.dat", "PalvexProManager.state.json")
        after = {k: v for k, v in tree(m.linux_path(path)).items() if k not in written}
        check(after == before, "nothing outside the shared folder changes", path)
    check(open(canary, "rb").read() == b"outside", "the canary outside is untouched")
    # None of this makes a tick fail: the odd mailbox is not a file, the list
    # ends at its zero byte, and what cannot be removed is left in place. The
    # event file of 50 MB is cut to its last lines at once, which is said once.
    events = m.events()
    check(len(events) == 1 and events[0].ident == 211 and events[0].source == SERVICE,
          "one event: the event file cut at once", *events)


@case
def second_names(m):
    """Files of the shared folder hard-linked from Linux to files outside: those keep their
    bytes, attributes and times; each is said once."""
    documents = "C:\\users\\Public\\Documents\\"
    log = m.linux_path(documents + "log.txt")
    admin = m.linux_path(documents + "admin.dat")
    data = m.linux_path(documents + "data.bin")
    for path, content in ((log, b"".join(b"line %d\r\n" % i for i in range(1, 6))),
                          (admin, b"\x01"), (data, b"precious")):
        with open(path, "wb") as f:
            f.write(content)
    # Under Wine a file is read-only when its owner may not write it, and its link count is
    # the Unix one; a link made from Linux ignores Windows sharing, as Windows would not.
    for path in (admin, data):
        os.chmod(path, 0o444)
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n"})
    os.link(log, m.shared("LastEvent.Txt"))
    os.makedirs(os.path.join(m.shared("7002"), "sub"))
    os.link(data, os.path.join(m.shared("7002"), "sub", "data.bin"))
    with open(os.path.join(m.shared("7002"), "plain.txt"), "wb") as f:
        f.write(b"goes")

    def outside():
        result = {}
        for path in (log, admin, data):
            st = os.stat(path)
            with open(path, "rb") as f:
                result[path] = (f.read(), stat.S_IMODE(st.st_mode), st.st_mtime_ns)
        return result

    before = outside()
    m.install()
    first = wait_kernels(m, [7001])
    # Command 1 would stop the kernel.
    os.link(admin, m.shared("Cmdbuffer.Dat"))
    said = {
        "event": "The event file " + SHARED_FOLDER + "LastEvent.Txt has more than one name; "
                 "it was left as it is and not shortened",
        "command": "The command file " + SHARED_FOLDER + "Cmdbuffer.Dat has more than one name; "
                   "it was left as it is and its command is not run",
        "data": "The file " + SHARED_FOLDER + "7002\\sub\\data.bin has more than one name; "
                "it was left as it is, since it cannot be removed without changing it",
    }
    time.sleep(3)  # three ticks
    check(outside() == before, "the files outside keep bytes, attributes and times",
          before, outside())
    check(os.path.exists(m.shared("Cmdbuffer.Dat")), "a linked command file stays")
    check(wait_kernels(m, [7001]) == first, "the command of a linked file is not run")

    os.unlink(m.shared("Cmdbuffer.Dat"))
    m.command(3)
    wait_kernels(m, [7001], exclude=first)
    check(not os.path.exists(os.path.join(m.shared("7002"), "plain.txt")),
          "the port folder's own file goes")
    check(os.path.exists(os.path.join(m.shared("7002"), "sub", "data.bin")),
          "a read-only file with a second name stays")
    check(outside() == before, "the files outside keep bytes, attributes and times",
          before, outside())
    texts = [e.text for e in m.events()]
    check(sorted(texts) == sorted(said.values()), "each file is said once", *texts)
    check(m.status()[0] == RUNNING, "the service runs on")


@case
def moved_shared_folder(m):
    """The running service's shared folder renamed from Linux (which ignores Windows sharing)
    and a link to another folder put at its path: the service keeps working in the folder it
    holds, and nothing in the other folder is run, trimmed or removed."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n"})
    m.install()
    first = wait_kernels(m, [7001])

    shared = m.shared().rstrip("/")
    moved = shared + "-moved"
    other = m.linux_path("C:\\users\\Public\\Other")
    os.makedirs(os.path.join(other, "7005"))
    planted = {
        "GroupList.txt": b"7005\r\n",
        "LastEvent.Txt": b"o1\r\no2\r\no3\r\no4\r\no5\r\n",
        "Cmdbuffer.Dat": b"\x03",
        "PalvexManager.ini": b"[Email]\r\nEnable=1\r\n",
        os.path.join("7005", "data.dat"): b"data",
    }
    for name, data in planted.items():
        with open(os.path.join(other, name), "wb") as f:
            f.write(data)
    before = tree(other)
    os.rename(shared, moved)
    os.symlink(other, shared)

    # The event file of the folder the service holds is still trimmed there, one line a tick.
    tmp = os.path.join(moved, "LastEvent.Txt.e2e-tmp")
    with open(tmp, "wb") as f:
        f.write(b"e1\r\ne2\r\ne3\r\ne4\r\ne5\r\n")
    os.replace(tmp, os.path.join(moved, "LastEvent.Txt"))
    wait_until(lambda: open(os.path.join(moved, "LastEvent.Txt"), "rb").read() ==
               b"e3\r\ne4\r\ne5\r\n", 10, 0.2, "the held folder's event file trimmed")
    time.sleep(3)

    check(tree(other) == before, "nothing in the other folder changes", tree(other), before)
    for name, data in planted.items():
        with open(os.path.join(other, name), "rb") as f:
            check(f.read() == data, "the other folder's file keeps its bytes", name)
    check(wait_kernels(m, [7001]) == first, "the other folder's command 3 is never run",
          m.live_kernel_lines())
    check(m.control("interrogate")[0] == RUNNING, "the service answers")
    no_events(m)


def kernel_events(m):
    """The events the service writes about its kernels, in order."""
    return [e for e in m.events() if e.text.startswith("Kernel for port ")]


@case
def kernel_supervision(m):
    """A kernel killed from outside is reported; with Restart=1 it is back within its
    back-off; kernels the service ends itself are never reported."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n"})
    m.install()
    first = wait_kernels(m, [7001, 7002])
    service = m.service_pid()
    victim = [pid for pid, cmd in first.items() if cmd == m.kernel_line(7002)][0]

    code, out, _ = m.tool("procs", "kill", str(victim), "5")
    check(code == 0, "procs kill", out)
    expected = "Kernel for port 7002 (process %d) ended by itself with exit code 5" % victim
    events = wait_until(lambda: kernel_events(m) or None, 10, 0.2, "the kernel's event")
    check([(e.pid, e.source, e.text) for e in events] ==
          [(service, SERVICE, expected)], "one event for the ended kernel", *events)
    check([(e.ident, e.type, e.strings) for e in events] == [(100, 1, ["7002", str(victim), "5"])],
          "its identifier, level and strings (port, process, exit code)", *events)
    time.sleep(3)
    check(m.live_kernel_lines() == [m.kernel_line(7001)],
          "without Restart=1 the kernel stays ended", m.live_kernel_lines())

    # Commands 1, 2 and 3 end kernels without a report.
    m.command(2)
    wait_kernels(m, [7001, 7002], exclude=first)
    m.command(1)
    wait_kernels(m, [])
    m.command(3)
    wait_kernels(m, [7001, 7002])
    time.sleep(2)
    check(len(kernel_events(m)) == 1, "kernels ended by commands are not reported",
          *kernel_events(m))

    # Restart on: the killed kernel is back after about a second, and each
    # restart is an event of its own.
    m.write_shared("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n")
    m.command(5)
    live = wait_kernels(m, [7001, 7002])
    victim = [pid for pid, cmd in live.items() if cmd == m.kernel_line(7001)][0]
    killed_at = time.monotonic()
    m.tool("procs", "kill", str(victim), "3")
    back = wait_kernels(m, [7001, 7002], timeout=15, exclude=[victim])
    delay = time.monotonic() - killed_at
    check(delay <= 6, "the kernel is back within its first back-off", delay)
    again = [pid for pid, cmd in back.items() if cmd == m.kernel_line(7001)][0]
    texts = [e.text for e in wait_until(
        lambda: (lambda k: k if len(k) >= 3 else None)(kernel_events(m)), 10, 0.2,
        "the restart's event")]
    check(texts[1:] == ["Kernel for port 7001 (process %d) ended by itself with exit code 3; "
                        "restart in 1 s" % victim,
                        "Kernel for port 7001 restarted (process %d)" % again],
          "the end and the restart are reported", *texts)
    restart_events = kernel_events(m)[1:3]
    check([(e.ident, e.type, e.strings) for e in restart_events] ==
          [(101, 1, ["7001", str(victim), "3", "1"]), (104, 2, ["7001", str(again)])],
          "each with its identifier, level and strings", *restart_events)

    # Command 1 ends supervision: nothing comes back.
    m.command(1)
    wait_kernels(m, [])
    time.sleep(3)
    check(m.live_kernel_lines() == [], "after command 1 no kernel is restarted")
    check(len(kernel_events(m)) == 3, "and nothing more is reported", *kernel_events(m))


def tell_standins(m, *lines):
    """Writes the stand-ins' control file (read by each stand-in every second)."""
    with open(m.program("standin-control.txt"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


@case
def hung_kernel(m):
    """A kernel that stops taking messages is reported once within HangSeconds and a few
    seconds (Windows calls a window hung after 5 s without messages); without Restart=1 it is
    left running, with Restart=1 it is ended and a new kernel runs on the same command line."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n",
                           "PalvexManager.ini": "[Kernels]\r\nHangSeconds=3\r\n"})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    victim = [pid for pid, cmd in live.items() if cmd == m.kernel_line(7002)][0]
    time.sleep(2)  # the service's first look finds the kernels' windows
    told_at = time.monotonic()
    tell_standins(m, "hang %d" % victim)
    hung = wait_until(lambda: [e for e in kernel_events(m)
                               if e.ident == 110 and len(e.strings) == 3] or None, 25, 0.2,
                      "the warning of the hung kernel")
    took = time.monotonic() - told_at
    # 1 s until the stand-in reads its control file, 5 s until Windows calls it hung, 3 s of
    # HangSeconds, a tick or two.
    check(took <= 12, "the warning comes within HangSeconds and a few seconds", took)
    check([(e.ident, e.type, e.strings[:2]) for e in hung] == [(110, 2, ["7002", str(victim)])],
          "one warning with the port and process", *hung)
    check(int(hung[0].strings[2]) >= 3, "it says how long the kernel has not answered", *hung)
    kernel = wait_until(lambda: [k for k in (state_file(m) or {}).get("kernels", [])
                                 if k["port"] == 7002 and k["state"] == "hung"] or None, 5, 0.2,
                        "the hung state in the state file")[0]
    check(kernel["processId"] == victim, "the state file shows the kernel hung", kernel)
    check(state_file(m)["settings"]["hangSeconds"] == 3, "and HangSeconds in force",
          state_file(m)["settings"])
    time.sleep(3)
    check(sorted(m.live_kernel_lines()) == [m.kernel_line(7001), m.kernel_line(7002)],
          "without Restart=1 the hung kernel is left running", m.live_kernel_lines())
    check(len([e for e in kernel_events(m) if e.ident == 110]) == 1, "the warning is said once",
          *kernel_events(m))

    # Restart on: the kernel reported hung is ended and restarted after its first back-off.
    m.write_shared("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\nHangSeconds=3\r\n")
    m.command(5)
    back = wait_kernels(m, [7001, 7002], timeout=15, exclude=[victim])
    again = [pid for pid, cmd in back.items() if cmd == m.kernel_line(7002)][0]
    ended = [e for e in kernel_events(m) if e.ident == 111]
    check([(e.ident, e.type, e.strings[0], e.strings[1], e.strings[3]) for e in ended] ==
          [(111, 2, "7002", str(victim), "1")], "the end of the hung kernel is a warning",
          *kernel_events(m))
    wait_until(lambda: [k for k in (state_file(m) or {}).get("kernels", [])
                        if k["port"] == 7002 and k["processId"] == again] or None, 10, 0.2,
               "the new kernel in the state file")
    kernel = [k for k in state_file(m)["kernels"] if k["port"] == 7002][0]
    check(kernel["state"] == "running" and kernel["restarts"] == 1 and
          kernel["lastExitCode"] == 258, "counted as an end, with exit code 258", kernel)

    # The new kernel hangs as well: found and restarted without a command.
    tell_standins(m, "hang %d" % again)
    wait_kernels(m, [7001, 7002], timeout=30, exclude=[victim, again])
    check(len([e for e in kernel_events(m) if e.ident == 111]) == 2,
          "each hung kernel is reported once", *kernel_events(m))
    check(not [e for e in kernel_events(m) if e.ident in (100, 101, 102, 103)],
          "no kernel is reported as having ended by itself", *kernel_events(m))


def closes_logged(m):
    """The process ids whose stand-in recorded a WM_CLOSE, in order."""
    path = m.program("standin-log.txt")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().decode("cp1252").split("\r\n")
    return [int(line.split("\t")[0]) for line in lines if line.endswith("\tWM_CLOSE")]


@case
def kernels_asked_to_close(m):
    """With [Kernels] CloseSeconds set, command 1 asks the kernels to close: one closes (its
    stand-in records the WM_CLOSE), one that ignores it is terminated once the time given is
    up, with a warning; neither is reported as ended by itself."""
    seconds = 6
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n",
                           "PalvexManager.ini": "[Kernels]\r\nCloseSeconds=%d\r\n" % seconds})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    closing = [pid for pid, cmd in live.items() if cmd == m.kernel_line(7001)][0]
    ignoring = [pid for pid, cmd in live.items() if cmd == m.kernel_line(7002)][0]
    with open(m.program("standin-control.txt"), "wb") as f:
        f.write(b"ignore-close %d\r\n" % ignoring)
    time.sleep(2.5)  # the stand-ins read their control file every second

    started = time.monotonic()
    m.command(1, timeout=seconds + 20)
    took = time.monotonic() - started
    wait_kernels(m, [])
    check(closes_logged(m) == [closing], "only the kernel that closed recorded WM_CLOSE",
          closes_logged(m), closing, ignoring)
    check(seconds - 0.5 <= took <= seconds + 5,
          "the command waited the time given for the one that ignored it", took)
    events = wait_until(lambda: [e for e in m.events() if e.ident == 120] or None, 10, 0.2,
                        "the warning of the kernel that did not close")
    check([(e.type, e.strings) for e in events] == [(2, ["7002", str(ignoring), str(seconds)])],
          "one warning, with port, process and the seconds given", *events)
    check(events[0].text == "Kernel for port 7002 (process %d) did not close within %d s of "
          "being asked to and was terminated" % (ignoring, seconds), "its text", events[0].text)
    check([e for e in m.events() if "ended by itself" in e.text] == [],
          "no kernel is reported as ended by itself", *m.events())


def state_file(m):
    """The state file beside the executable, read as JSON (None while it is missing or being
    replaced)."""
    try:
        with open(m.program("PalvexProManager.state.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (FileNotFoundError, ValueError):
        return None


def state_pids(m):
    """{port: process id} as the state file shows them."""
    state = state_file(m)
    return {k["port"]: k["processId"] for k in state["kernels"]} if state else None


@case
def state_after_kills(m):
    """The state file names the service's and the kernels' process ids after kills, restarts
    and commands, and a restart's end, exit code and count."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n",
                           "PalvexManager.ini": "[Kernels]\r\nRestart=1\r\n"})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    by_port = {7001 if cmd == m.kernel_line(7001) else 7002: pid for pid, cmd in live.items()}
    wait_until(lambda: state_pids(m) == by_port or None, 10, 0.2, "the kernels in the state file")
    state = state_file(m)
    check(state["format"] == 1 and state["service"]["processId"] == m.service_pid(),
          "the state file names the service", state)
    check(state["settings"] == {"mail": 0, "restart": 1, "hangSeconds": 60, "closeSeconds": 0},
          "the settings in force", state)
    check(state["sharedFolder"] == SHARED_FOLDER, "the shared folder", state)

    victim = by_port[7002]
    code, out, _ = m.tool("procs", "kill", str(victim), "3")
    check(code == 0, "procs kill", out)
    back = wait_kernels(m, [7001, 7002], timeout=15, exclude=[victim])
    again = {7001 if cmd == m.kernel_line(7001) else 7002: pid for pid, cmd in back.items()}
    wait_until(lambda: state_pids(m) == again or None, 10, 0.2, "the restarted kernel's id")
    kernel = [k for k in state_file(m)["kernels"] if k["port"] == 7002][0]
    check(kernel["state"] == "running" and kernel["restarts"] == 1 and
          kernel["lastExitCode"] == 3 and kernel["lastExitAt"] is not None,
          "the restart is counted with its exit code", kernel)

    m.command(2)
    fresh = wait_kernels(m, [7001, 7002], exclude=list(again.values()))
    fresh = {7001 if cmd == m.kernel_line(7001) else 7002: pid for pid, cmd in fresh.items()}
    wait_until(lambda: state_pids(m) == fresh or None, 10, 0.2, "the kernels of command 2")
    state = state_file(m)
    check(state["command"]["lastFinished"]["name"] == "restart-kernels" and
          state["command"]["lastFinished"]["outcome"] == "done" and
          state["command"]["running"] is None and
          state["commandsTotal"] == {"restart-kernels": 1}, "command 2 is shown done", state)
    m.command(1)
    wait_kernels(m, [])
    wait_until(lambda: state_pids(m) == {7001: None, 7002: None} or None, 10, 0.2,
               "the ended kernels")
    check(not os.path.exists(m.program("PalvexProManager.state.json.new")),
          "no temporary file is left")
    check(not [e for e in m.events() if "state file" in e.text], "the state file was written",
          *m.events())


@case
def failed_starts(m):
    """The kernel's program removed: a restart that fails and each start of command 2 is one
    error event naming the port, the command line and the system's reason; nothing is
    started and nothing more is said."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n",
                           "PalvexManager.ini": "[Kernels]\r\nRestart=1\r\n"})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    service = m.service_pid()
    os.remove(m.program(KERNEL))

    victim = [pid for pid, cmd in live.items() if cmd == m.kernel_line(7001)][0]
    code, out, _ = m.tool("procs", "kill", str(victim), "3")
    check(code == 0, "procs kill", out)
    reason = "File not found (error 2)"
    expected = [
        "Kernel for port 7001 (process %d) ended by itself with exit code 3; restart in 1 s"
        % victim,
        "Kernel for port 7001 could not be restarted with %s: %s; next attempt in 2 s"
        % (m.kernel_line(7001), reason),
    ]
    events = wait_until(lambda: (lambda k: k if len(k) >= 2 else None)(kernel_events(m)), 15,
                        0.2, "the failed restart's event")
    check([(e.pid, e.source, e.text) for e in events] == [(service, SERVICE, t) for t in expected],
          "the end and the failed restart are reported", *events)

    m.command(2)
    expected += ["Kernel for port %d could not be started with %s: %s"
                 % (port, m.kernel_line(port), reason) for port in (7001, 7002)]
    events = wait_until(lambda: (lambda k: k if len(k) >= 4 else None)(kernel_events(m)), 15,
                        0.2, "the failed starts' events")
    check([(e.pid, e.source, e.text) for e in events] == [(service, SERVICE, t) for t in expected],
          "each listed port's failed start is one event", *events)
    # Command 2 dropped the pending restart: nothing more is tried or said.
    time.sleep(4)
    check(m.live_kernel_lines() == [], "no kernel runs", m.live_kernel_lines())
    check([e.text for e in m.events()] == expected, "nothing more is reported", *m.events())
    check(m.status()[0] == RUNNING, "the service runs on")


@case
def group_list_warning(m):
    """Lines of GroupList.txt that do not mean what they seem are one warning event under the
    service's name, and the kernels start as listed; an empty list that ends the kernels is
    one more."""
    seed_shared_folder(m, {"GroupList.txt": "7001\r\nabc\r\n0x1B59\r\n"})
    m.install()
    wait_kernels(m, [7000, 7001, 7001])
    service = m.service_pid()
    expected = [
        "GroupList.txt has lines that do not mean what they seem; the kernels start as listed:"
        "\r\nline 2 \"abc\": not a port number, so its kernel starts on port 7000"
        "\r\nline 3 \"0x1B59\": port 7001 is listed already on line 1, so another kernel "
        "starts on it"]
    events = wait_until(m.events, 10, 0.2, "the warning")
    check([(e.pid, e.source, e.text) for e in events] == [(service, SERVICE, t) for t in expected],
          "one warning naming each surprising line", *events)

    m.write_shared("GroupList.txt", "")
    m.command(2)
    wait_kernels(m, [])
    expected.append("GroupList.txt lists no port: every kernel ends and none starts")
    events = wait_until(lambda: (lambda e: e if len(e) >= 2 else None)(m.events()), 10, 0.2,
                        "the empty list's warning")
    check([e.text for e in events] == expected, "an empty list that ends kernels is said",
          *events)


def palvexctl(m, *args, timeout=60):
    return m.wine(PROGRAM_FOLDER + "palvexctl.exe", *args, timeout=timeout)


@case
def operator_service_verbs(m):
    """palvexctl pause, continue, stop and start reach their states under Wine's service
    control manager; a verb for the state the service is in already asks nothing."""
    code, out, err = palvexctl(m, "stop")
    check(code == 4 and "not installed" in err, "stop without a service", code, out, err)
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n"})
    m.install()
    for verb, state, words in (("pause", PAUSED, "is paused"),
                               ("continue", RUNNING, "is running"),
                               ("stop", STOPPED, "is stopped"),
                               ("stop", STOPPED, "is stopped already"),
                               ("start", RUNNING, "is running")):
        code, out, err = palvexctl(m, verb, "--timeout", "30")
        check(code == 0 and out.strip().endswith(words), "palvexctl " + verb, code, out, err)
        check(m.status()[0] == state, "the service's state after " + verb, m.status())
    wait_kernels(m, [7001])


@case
def operator_tool(m):
    """palvexctl status, command --wait and the bad inputs, against the real service."""
    # No service, no shared folder yet.
    code, out, err = palvexctl(m, "status")
    check(code == 2 and "no shared folder" in err, "status without a shared folder", code, out,
          err)
    code, out, err = palvexctl(m, "command", "2")
    check(code == 2 and "no shared folder" in err, "command without a shared folder", code,
          err)
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n",
                           "LastEvent.Txt": "first\r\nsecond\r\n"})
    code, out, err = palvexctl(m, "command", "2")
    check(code == 4 and "not installed" in err, "command without a service", code, err)
    check(not os.path.exists(m.shared("Cmdbuffer.Dat")), "nothing written without a service")

    for args, words in ((("frobnicate",), "unknown action"),
                        (("command", "7"), "unknown command \"7\""),
                        (("command", "restart"), "unknown command \"restart\""),
                        (("command", "2", "--wait", "soon"), "--wait needs whole seconds"),
                        (("status", "--force"), "status takes only --json"),
                        (("stop", "--wait", "5"), "stop takes only --timeout"),
                        ((), "no action given")):
        code, out, err = palvexctl(m, *args)
        check(code == 2 and words in err and "usage:" in err, "usage error", args, code, err)

    m.install()
    live = wait_kernels(m, [7001, 7002])
    service = m.service_pid()
    # The state file names the kernels once the tick that started them has ended.
    code, out, err = wait_until(lambda: (lambda r: r if r[0] == 0 else None)(
        palvexctl(m, "status")), 15, 0.5, "status with every kernel")
    by_port = {cmd.rsplit(" ", 1)[1]: pid for pid, cmd in live.items()}
    state_file = PROGRAM_FOLDER + "PalvexProManager.state.json"
    lines = out.splitlines()
    check(lines[0] == "service PalvexProManagerService: running (process %d)" % service
          and "shared folder: " + SHARED_FOLDER in lines and "GroupList.txt: 2 ports" in lines
          and "Cmdbuffer.Dat: no command waiting" in lines
          and lines[-3:] == ["LastEvent.Txt:", "  first", "  second"],
          "status of a healthy service", code, out, err)
    # The service writes its state file once it publishes its state; until then status
    # says that the file is missing and cannot vouch for the kernels.
    published = os.path.exists(m.linux_path(state_file))
    if published:
        check(code == 0 and all(
            any(line.startswith("  port %s: running (process %d" % (port, pid)) for line in lines)
            for port, pid in by_port.items()), "the kernels from the state file", out)
    else:
        check(code == 1 and "state file %s: missing; the service has not written it (yet)"
              % state_file in lines and "  port 7001: unknown (no current state file)" in lines,
              "status without a state file", code, out)
    code, out, err = palvexctl(m, "status", "--json")
    document = json.loads(out)
    check(code == document["exitCode"] and document["service"]["processId"] == service
          and document["service"]["state"] == "running"
          and document["groupList"]["ports"] == [7001, 7002]
          and document["stateFile"]["condition"] == ("current" if published else "missing"),
          "status --json", code, out, err)

    # A command waits for the service and is taken.
    code, out, err = palvexctl(m, "command", "restart-kernels", "--wait", "20")
    check(code == 0 and out.rstrip().endswith("(restart-kernels) done"), "command --wait", code,
          out, err)
    wait_kernels(m, [7001, 7002], exclude=list(live))
    check(not [n for n in os.listdir(m.shared()) if n.endswith(".tmp")],
          "no temporary file is left behind", os.listdir(m.shared()))

    # A port without kernel makes status exit 1.
    m.write_shared("GroupList.txt", "7001\r\n7002\r\n7003\r\n")
    code, out, err = palvexctl(m, "status")
    check(code == 1 and ("  port 7003: no kernel" if published else
                         "  port 7003: unknown (no current state file)") in out.splitlines(),
          "a missing kernel", code, out)

    # A command that waits already is not replaced without --force; one held
    # open by its writer is not taken in time.
    holder = held_mailbox(m, b"\x05")
    code, out, err = palvexctl(m, "status")
    check("Cmdbuffer.Dat: a command is waiting (it cannot be read now)" in out.splitlines(),
          "a held mailbox", out)
    code, out, err = palvexctl(m, "command", "1")
    check(code == 1 and "already waiting" in err, "refused while a command waits", code, err)
    m.release(holder)
    wait_until(lambda: not os.path.exists(m.shared("Cmdbuffer.Dat")), 15, 0.05, "deletion")

    # The service stopped: status says so and exits 1; command refuses.
    m.control("stop")
    m.wait_state(STOPPED, 30)
    code, out, err = palvexctl(m, "status")
    check(code == 1 and out.splitlines()[0] == "service PalvexProManagerService: stopped",
          "status of a stopped service", code, out)
    code, out, err = palvexctl(m, "command", "2")
    check(code == 4 and "stopped, not running" in err, "command to a stopped service", code,
          err)
    code, out, err = palvexctl(m, "command", "2", "--force", "--wait", "2")
    check(code == 3 and "has not finished" in err and "stays waiting" in err,
          "--wait that times out", code, out, err)
    check(m.read_shared("Cmdbuffer.Dat") == b"\x02", "--force writes anyway")


@case
def operator_tool_hostile_files(m):
    """palvexctl reads a list saved with a byte order mark as the service does, and writes
    nothing through a hard link planted at a name it might once have used."""
    text = "7001\r\n7002\r\n"
    seed_shared_folder(m, {"GroupList.txt": b"\xef\xbb\xbf" + text.encode("ascii")})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    by_port = {cmd.rsplit(" ", 1)[1]: pid for pid, cmd in live.items()}
    want_ports = ["  port 7001: running (process %d" % by_port["7001"],
                  "  port 7002: running (process %d" % by_port["7002"]]

    def shows_ports(lines):
        return "GroupList.txt: 2 ports" in lines and all(
            any(line.startswith(want) for line in lines) for want in want_ports)

    # The state file names the kernels once the tick that started them has ended.
    wait_until(lambda: shows_ports(palvexctl(m, "status")[1].splitlines()), 15, 0.5,
               "status with every kernel")
    for saved, data in (("UTF-8", b"\xef\xbb\xbf" + text.encode("ascii")),
                        ("UTF-16 little-endian", b"\xff\xfe" + text.encode("utf-16-le")),
                        ("UTF-16 big-endian", b"\xfe\xff" + text.encode("utf-16-be"))):
        m.write_shared("GroupList.txt", data)
        code, out, err = palvexctl(m, "status")
        check(code == 0 and shows_ports(out.splitlines()) and "not listed" not in out,
              "status of a list saved as " + saved, code, out, err)

    # An administrator's file, and a hard link to it at each name that palvexctl once made
    # from its process id.
    victim = m.linux_path("C:\\users\\Public\\Documents\\admin-only.dat")
    with open(victim, "wb") as f:
        f.write(b"admin secret")
    planted = ["Cmdbuffer.Dat.%d.tmp" % pid for pid in range(4, 16384, 4)]
    for name in planted:
        os.link(victim, m.shared(name))
    code, out, err = palvexctl(m, "command", "reload-settings", "--force", "--wait", "20")
    check(code == 0 and out.rstrip().endswith("(reload-settings) done"),
          "command through planted names", code, out, err)
    check(open(victim, "rb").read() == b"admin secret", "the linked file keeps its bytes")
    check(os.stat(victim).st_nlink == 1 + len(planted), "every planted name stays")
    check(not [n for n in os.listdir(m.shared())
               if n.endswith(".tmp") and n not in set(planted)],
          "no temporary file is left behind")


PARAMETERS_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters" % SERVICE


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(url, timeout):
    """The exporter's page, once it answers."""
    def fetch():
        try:
            with urllib.request.urlopen(url, timeout=2) as page:
                return [page.read().decode("utf-8")]
        except OSError:
            return None
    return wait_until(fetch, timeout, 0.2, "the exporter at %s" % url)[0]


@case
def metrics(m):
    """MetricsDirectory set before the start: the metrics file that the kernels show in passes
    promtool and is served by node exporter's textfile collector; an idle service leaves it
    as it is."""
    folder = "C:\\metrics"
    code, out, err = m.wine("reg", "add", PARAMETERS_KEY, "/v", "MetricsDirectory",
                            "/t", "REG_SZ", "/d", folder, "/f")
    check(code == 0, "reg add MetricsDirectory", out, err[-2000:])
    os.makedirs(m.linux_path(folder + "\\"))
    seed_shared_folder(m, {"GroupList.txt": "7001\r\n7002\r\n"})
    m.install()
    live = wait_kernels(m, [7001, 7002])
    path = m.linux_path(folder + "\\palvex_manager.prom")

    def kernels_shown():
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        lines = data.decode("ascii").split("\n")
        want = ['palvex_kernel_up{port="7001"} 1', 'palvex_kernel_up{port="7002"} 1']
        return [data] if all(w in lines for w in want) else None

    data = wait_until(kernels_shown, 15, 0.2, "the kernels in the metrics file")[0]
    check(data.endswith(b"\n") and not data.startswith(b"\xef\xbb\xbf") and b"\r" not in data,
          "the file ends in a line feed, has no byte order mark and no carriage return")
    check(b"palvex_manager_info{version=" in data, "the version's series", data)
    check(os.listdir(m.linux_path(folder + "\\")) == ["palvex_manager.prom"],
          "no temporary file stays beside it", os.listdir(m.linux_path(folder + "\\")))
    # Idle ticks rewrite nothing: the file keeps its inode and time.
    before = os.stat(path)
    time.sleep(3)
    after = os.stat(path)
    check((before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns),
          "an idle service does not write the file again")

    promtool = shutil.which("promtool")
    exporter = shutil.which("prometheus-node-exporter")
    if not promtool or not exporter:
        print("SKIPPED the promtool and exporter checks: %s is not installed "
              "(scripts/setup.sh installs Debian's prometheus and prometheus-node-exporter)" %
              " and ".join(n for n, p in (("promtool", promtool),
                                          ("prometheus-node-exporter", exporter)) if not p))
        return
    checked = subprocess.run([promtool, "check", "metrics"], input=data, capture_output=True,
                             timeout=60)
    check(checked.returncode == 0, "promtool check metrics accepts the file",
          checked.stdout.decode(errors="replace"), checked.stderr.decode(errors="replace"))

    port = free_loopback_port()
    served = subprocess.Popen(
        [exporter, "--collector.disable-defaults", "--collector.textfile",
         "--collector.textfile.directory=" + m.linux_path(folder + "\\"),
         "--web.listen-address=127.0.0.1:%d" % port],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        page = scrape("http://127.0.0.1:%d/metrics" % port, 20)
    finally:
        served.terminate()
        try:
            _, err = served.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            served.kill()
            _, err = served.communicate()
    lines = page.split("\n")
    for line in ('palvex_kernel_up{port="7001"} 1', 'palvex_kernel_up{port="7002"} 1',
                 'palvex_kernel_restarts_total{port="7001"} 0',
                 'palvex_kernel_restarts_total{port="7002"} 0',
                 'palvex_tick_failures_total 0'):
        check(line in lines, "the exporter serves " + line,
              [x for x in lines if x.startswith("palvex_")])
    check('node_textfile_scrape_error 0' in lines, "the exporter read the file without error",
          [x for x in lines if x.startswith("node_textfile")], err.decode(errors="replace"))
    check(sorted(live) == sorted(wait_kernels(m, [7001, 7002])),
          "the kernels ran throughout")
