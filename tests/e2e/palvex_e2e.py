"""Drives the real PalvexProManager.exe in its own 32-bit Wine prefix.

A `Machine` is one fresh prefix (a copy of the prefix template) with its own
wine server, the program folder "C:\\Program Files\\Palvex\\" holding the
executable with the stand-in kernel and notifier beside it, and the test tools
in "C:\\palvex-tools\\". The wine server is started by the machine itself with
standard error going to events.log, so that the event log lines of every
service process land there (Wine writes error events as
"err:eventlog:ReportEventW" lines). Debug output carries the time, the Windows
process and thread ids, and the event source registrations, so each event can
be traced to its process and source.

Everything a machine starts is ended by its own wine server ("wineserver -k"
for its prefix) and by the process ids it recorded; nothing else is touched.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import threading
import time

SERVICE = "PalvexProManagerService"
EXE = "PalvexProManager.exe"
KERNEL = "DEVEVODIREdi.exe"
NOTIFIER = "PalvexNotify.exe"
PROGRAM_FOLDER = "C:\\Program Files\\Palvex\\"
TOOLS_FOLDER = "C:\\palvex-tools\\"
SHARED_FOLDER = "C:\\users\\Public\\PalvexProManager\\"
TOOLS = ["scctl.exe", "boxes.exe", "holdfile.exe", "appendlines.exe", "procs.exe",
         "refservice.exe"]

# Service states as the service control manager reports them.
STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
CONTINUE_PENDING, PAUSE_PENDING, PAUSED = 5, 6, 7

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Debug output: error and warning events, event source registrations (a Wine
# stub, so a "fixme"), and the time, process and thread of every line.
WINEDEBUG = "fixme-all,fixme+advapi,warn+eventlog,+pid,+timestamp"

_LINE = re.compile(r"^(\d+\.\d+):([0-9a-f]+):([0-9a-f]+):(.*)$")


class Failure(AssertionError):
    pass


def check(condition, message, *details):
    if not condition:
        text = message
        for d in details:
            text += "\n  " + str(d)
        raise Failure(text)


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    """Polls predicate until it returns a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def decode_debugstr(text):
    """Undoes Wine's escaping of a wide string in debug output."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
        if n in simple:
            out.append(simple[n])
            i += 2
        elif re.match(r"[0-9a-fA-F]{4}", text[i + 1:i + 5]):
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(n)
            i += 2
    return "".join(out)


def created_processes(lines):
    """[(creator's Windows pid, command line)] from process creation traces (+process)."""
    pattern = re.compile(r'^[\d.]+:([0-9a-f]+):[0-9a-f]+:trace:process:CreateProcessInternalW '
                         r'app (?:\(null\)|L".*") cmdline L"(.*)"$')
    result = []
    for line in lines:
        m = pattern.match(line.rstrip("\r\n"))
        if m:
            result.append((int(m.group(1), 16), decode_debugstr(m.group(2))))
    return result


class Event:
    """One event: its time (s), Windows process and thread, source, type, identifier, strings
    and the text Event Viewer shows (the message of its identifier with the strings put in)."""

    def __init__(self, when, pid, tid, source, text, type_=None, ident=0, strings=None):
        self.when, self.pid, self.tid, self.source = when, pid, tid, source
        self.type, self.ident = type_, ident
        self.strings = [text] if strings is None else strings
        self.expected = None
        self.text = text

    def __repr__(self):
        return "Event(pid=%d source=%r id=%d text=%r)" % (self.pid, self.source, self.ident,
                                                         self.text)


def read_message_table(path=os.path.join(REPO, "src", "app", "resources", "event_messages.mc")):
    """The texts of the program's message table by identifier, as windmc reads them."""
    messages, ident, text = {}, None, None
    with open(path, encoding="ascii") as f:
        for line in f.read().splitlines():
            if text is not None:
                if line == ".":
                    messages[ident] = "\r\n".join(text)
                    text = None
                else:
                    text.append(line)
            elif line.startswith("MessageId="):
                ident = int(line[len("MessageId="):], 0)
            elif line.startswith("Language="):
                text = []
    return messages


MESSAGES = read_message_table()


def format_message(ident, strings):
    """FormatMessage's inserts: %1 ... %99 from the strings, %% a percent, %0 the end."""
    template = MESSAGES.get(ident)
    if template is None:
        return " ".join(strings)
    out, i = [], 0
    while i < len(template):
        c = template[i]
        if c != "%" or i + 1 >= len(template):
            out.append(c)
            i += 1
            continue
        m = re.match(r"%(\d\d?)", template[i:])
        if template[i + 1] == "%":
            out.append("%")
            i += 2
        elif m and m.group(1) == "0":
            break
        elif m and int(m.group(1)) <= len(strings):
            out.append(strings[int(m.group(1)) - 1])
            i += len(m.group(0))
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_events(lines):
    """Events from debug output, each with the source its thread registered last. With
    fixme+advapi, Wine prints each report's type, category and identifier first; its strings
    follow, one line each (error strings always, warnings with warn+eventlog, information with
    trace+eventlog). Without the report line each string line is an event of identifier 0."""
    sources = {}
    pending = {}
    events = []
    for line in lines:
        m = _LINE.match(line.rstrip("\r\n"))
        if not m:
            continue
        when, pid, tid, rest = float(m.group(1)), int(m.group(2), 16), int(m.group(3), 16), \
            m.group(4)
        r = re.match(r'fixme:advapi:RegisterEventSourceA \(\(null\),"(.*)"\): stub$', rest)
        if r:
            sources[(pid, tid)] = r.group(1)
            continue
        # ReportEventA prints its own line and then, when it has strings, ReportEventW's for
        # the same report.
        r = re.match(r"fixme:advapi:ReportEvent([AW]) \([^,]*,0x([0-9a-f]+),0x([0-9a-f]+),"
                     r"0x([0-9a-f]+),[^,]*,0x([0-9a-f]+),", rest)
        if r:
            api, type_, ident, count = r.group(1), int(r.group(2), 16), int(r.group(4), 16), \
                int(r.group(5), 16)
            last = pending.get((pid, tid))
            if api == "W" and last is not None and last.api == "A" and not last.strings and \
                    (last.type, last.ident, last.expected) == (type_, ident, count):
                last.api = "W"
                continue
            event = Event(when, pid, tid, sources.get((pid, tid)), "", type_, ident, [])
            event.expected, event.api = count, api
            # A report without strings shows its message as it is.
            event.text = format_message(ident, [])
            events.append(event)
            pending[(pid, tid)] = event
            continue
        e = re.match(r'(?:err|warn|trace):eventlog:ReportEventW L"(.*)"$', rest)
        if e:
            text = decode_debugstr(e.group(1))
            event = pending.get((pid, tid))
            if event is not None and len(event.strings) < event.expected:
                event.strings.append(text)
                event.text = format_message(event.ident, event.strings)
            else:
                events.append(Event(when, pid, tid, sources.get((pid, tid)), text))
    return events


# The identifiers of the service's notes that it is at work and that it stopped: written by
# every service start and stop, so left out of the events a case looks at.
NOTES = (1, 2)


def is_program_folder_warning(event):
    return event.text.startswith("The program folder " + PROGRAM_FOLDER.rstrip("\\") +
                                 " may be changed by ")


def _free_display():
    for n in range(150, 250):
        if not os.path.exists("/tmp/.X%d-lock" % n) and \
                not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise Failure("no free X display number")


def wine_template():
    template = os.environ.get("PALVEX_WINE_TEMPLATE")
    if template and os.path.isfile(os.path.join(template, ".ready")):
        return template
    out = subprocess.run(
        ["bash", "-c", 'source "$1/scripts/wine-env.sh" && palvex_wine_template', "-", REPO],
        check=True, capture_output=True, text=True)
    return out.stdout.strip()


class Machine:
    """A fresh Wine prefix with the product and the tools installed in it."""

    def __init__(self, name, exe, tools_dir, work_root=None, winedebug=WINEDEBUG):
        self.name = name
        self.exe = os.path.abspath(exe)
        self.tools_dir = os.path.abspath(tools_dir)
        root = work_root or os.environ.get("PALVEX_E2E_WORK") or os.path.join(os.getcwd(),
                                                                               "e2e-work")
        self.work = os.path.join(os.path.abspath(root), name)
        self.prefix = os.path.join(self.work, "prefix")
        self.events_path = os.path.join(self.work, "events.log")
        self._background = []
        self._xvfb = None
        self._events_file = None
        self.winedebug = winedebug

    # ----- life cycle

    def __enter__(self):
        try:
            self._create()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.close(keep=kind is not None and bool(os.environ.get("PALVEX_E2E_KEEP")))
        return False

    def _create(self):
        if os.path.exists(self.work):
            self._end_prefix_of(self.prefix)
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        subprocess.run(["cp", "-a", wine_template(), self.prefix], check=True)
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG=self.winedebug,
                        WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
        if not self.env.get("DISPLAY"):
            n = _free_display()
            self._xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
            self.env["DISPLAY"] = ":%d" % n
            wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), 10, 0.05, "Xvfb")
        program = self.linux_path(PROGRAM_FOLDER)
        os.makedirs(program)
        shutil.copy2(self.exe, os.path.join(program, EXE))
        for name in (KERNEL, NOTIFIER):
            shutil.copy2(os.path.join(self.tools_dir, name), os.path.join(program, name))
        # The operator's tool is product code, built beside the service and shipped with it.
        shutil.copy2(os.path.join(os.path.dirname(self.exe), "palvexctl.exe"),
                     os.path.join(program, "palvexctl.exe"))
        tools = self.linux_path(TOOLS_FOLDER)
        os.makedirs(tools)
        for name in TOOLS:
            shutil.copy2(os.path.join(self.tools_dir, name), os.path.join(tools, name))
        # The server first, then one program that brings up services.exe: every
        # service process inherits this standard error.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        self._events_file = open(self.events_path, "ab")
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=self._events_file, timeout=120, check=True)
        # Wine's desktop process (explorer /desktop) is started by the first
        # program that needs the desktop window, and keeps that program's
        # standard output and error open for good. Started here, by a program
        # whose output goes nowhere, it can never hold a later program's pipe
        # open (and so make a wait for that program's output last for ever).
        subprocess.run(["wine", TOOLS_FOLDER + "boxes.exe", "list"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=self._events_file, timeout=120)

    def _end_prefix_of(self, prefix):
        if os.path.isdir(prefix):
            env = dict(os.environ, WINEPREFIX=prefix)
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)

    def close(self, keep=False):
        for p in self._background:
            if p.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    p.kill()
        self._end_prefix_of(self.prefix)
        for p in self._background:
            with contextlib.suppress(Exception):
                p.wait(timeout=10)
        if self._events_file:
            self._events_file.close()
        if self._xvfb:
            self._xvfb.terminate()
            self._xvfb.wait(timeout=10)
        if not keep and os.path.isdir(self.prefix):
            shutil.rmtree(self.prefix, ignore_errors=True)

    # ----- paths

    def linux_path(self, windows_path):
        """The Linux path of a path on drive C: of this prefix."""
        check(windows_path[:3].upper() == "C:\\", "not a C: path", windows_path)
        rest = windows_path[3:].replace("\\", "/")
        return os.path.join(self.prefix, "drive_c", rest)

    def shared(self, name=""):
        return self.linux_path(SHARED_FOLDER + name)

    def program(self, name=""):
        return self.linux_path(PROGRAM_FOLDER + name)

    # ----- running Windows programs

    def wine(self, *args, timeout=60, stdin=None):
        """Runs a Windows program to its end: (exit code, stdout, stderr)."""
        p = subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            raise Failure("%s did not end within %d s (exit code %s)\n%s\nstderr: %s" %
                          (args, timeout, p.returncode, self.diagnosis(),
                           err.decode("cp1252", "replace")[-3000:]))
        return (p.returncode, out.decode("cp1252").replace("\r\n", "\n"),
                err.decode("cp1252", "replace"))

    def diagnosis(self):
        """What runs in the prefix now, for a failure report."""
        lines = ["Linux processes of the prefix:"]
        lines += ["  %d %s" % (pid, " ".join(argv))
                  for pid, argv in sorted(self.linux_processes().items())]
        try:
            boxes = subprocess.run(["wine", TOOLS_FOLDER + "boxes.exe", "list"], env=self.env,
                                   capture_output=True, timeout=20).stdout
            lines.append("message boxes: %r" % boxes.decode("cp1252"))
        except subprocess.TimeoutExpired:
            lines.append("message boxes: boxes.exe did not end")
        return "\n".join(lines)

    def start(self, *args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, winedebug=None):
        """Starts a Windows program in the background; it is ended with the machine."""
        env = self.env if winedebug is None else dict(self.env, WINEDEBUG=winedebug)
        p = subprocess.Popen(["wine", *args], env=env, stdout=stdout, stderr=stderr)
        self._background.append(p)
        return p

    def tool(self, name, *args, timeout=60):
        return self.wine(TOOLS_FOLDER + name + ".exe", *args, timeout=timeout)

    def product(self, *args, timeout=60):
        return self.wine(PROGRAM_FOLDER + EXE, *args, timeout=timeout)

    def start_product(self, *args, stderr=subprocess.DEVNULL, winedebug=None):
        return self.start(PROGRAM_FOLDER + EXE, *args, stderr=stderr, winedebug=winedebug)

    # ----- the service

    def install(self):
        code, out, err = self.product("/INSTALL", "/SILENT")
        check(code == 0, "/INSTALL /SILENT failed", code, out, err[-2000:])
        self.wait_state(RUNNING, 30)

    def status(self):
        """(state, accepted, checkpoint, waithint, win32exit), or None when not installed."""
        code, out, _ = self.tool("scctl", "query", SERVICE)
        return parse_status(out) if code == 0 else None

    def control(self, verb):
        code, out, _ = self.tool("scctl", verb, SERVICE)
        check(code == 0, "scctl %s failed" % verb, out)
        return parse_status(out)

    def wait_state(self, state, timeout):
        name = {0: "gone"}.get(state, str(state))
        code, out, _ = self.tool("scctl", "wait", SERVICE, name, str(int(timeout * 1000)),
                                 timeout=timeout + 30)
        check(code == 0, "service did not reach state %s" % name, out)
        return out

    def service_pid(self):
        """The Windows pid of the running service process (child of services.exe)."""
        procs = self.processes()
        scm = [p for p in procs if p[2].lower() == "services.exe"]
        mine = [p for p in procs if p[2] == EXE and scm and p[1] == scm[0][0]]
        check(len(mine) == 1, "expected one service process", procs)
        return mine[0][0]

    # ----- processes

    def processes(self):
        """[(pid, parent pid, image name)] of every process in this prefix."""
        code, out, _ = self.tool("procs", "list")
        check(code == 0, "procs list failed", out)
        result = []
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) == 3:
                result.append((int(parts[0]), int(parts[1]), parts[2]))
        return result

    def running(self, image):
        return sorted(p[0] for p in self.processes() if p[2] == image)

    def process_info(self, pid):
        code, out, _ = self.tool("procs", "info", str(pid))
        check(code == 0, "procs info failed", out)
        return {k: int(v) for k, v in (f.split("=") for f in out.split())}

    def start_waiter(self, pid, timeout_ms=600000):
        """Holds the process pid from now on; exit_code(waiter) gives its exit code."""
        p = self.start(TOOLS_FOLDER + "procs.exe", "wait", str(pid), str(timeout_ms))
        line = p.stdout.readline().decode().strip()
        check(line == "waiting", "procs wait could not open process %d" % pid, line)
        return p

    def exit_code(self, waiter, timeout=30):
        out, _ = waiter.communicate(timeout=timeout)
        m = re.search(r"exit=(\d+)", out.decode())
        check(m, "no exit code", out)
        return int(m.group(1))

    # ----- the Linux side of the prefix's processes

    def linux_processes(self):
        """{Linux pid: argv} of the Wine processes of this prefix (the argv is Windows')."""
        result = {}
        cache = self.__dict__.setdefault("_mine", {})
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            try:
                # Linux reuses pids: a process is known by its pid and start time.
                with open("/proc/%d/stat" % pid, "rb") as f:
                    key = (pid, f.read().rsplit(b")", 1)[1].split()[19])
                if key not in cache:
                    with open("/proc/%d/environ" % pid, "rb") as f:
                        env = f.read().split(b"\0")
                    cache[key] = ("WINEPREFIX=" + self.prefix).encode() in env
                if cache[key]:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        argv = f.read().decode("cp1252").split("\0")
                    while argv and not argv[-1]:  # Wine pads its argv with empty strings
                        argv.pop()
                    if argv:
                        result[pid] = argv
            except OSError:
                pass
        return result

    def linux_pids(self, image, args=None):
        """Linux pids of the processes whose program ends in image (and whose arguments are
        args, when given)."""
        return sorted(pid for pid, argv in self.linux_processes().items()
                      if argv[0].split("\\")[-1] == image and
                      (args is None or argv[1:] == list(args)))

    # ----- stand-ins

    def standin_lines(self):
        """[(pid, image name, command line)] in the order the stand-ins started."""
        path = self.program("standin-log.txt")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            data = f.read().decode("cp1252")
        result = []
        for line in data.split("\r\n"):
            parts = line.split("\t", 2)
            if len(parts) == 3:
                result.append((int(parts[0]), parts[1], parts[2]))
        return result

    def kernel_line(self, port):
        return '"%s%s" %s' % (PROGRAM_FOLDER, KERNEL, port)

    def notifier_line(self, argument):
        return '"%s%s" %s' % (PROGRAM_FOLDER, NOTIFIER, argument)

    def live_standins(self):
        """{pid: command line} of the stand-ins running now."""
        lines = {pid: cmd for pid, _, cmd in self.standin_lines()}
        return {p[0]: lines.get(p[0]) for p in self.processes() if p[2] in (KERNEL, NOTIFIER)}

    def live_kernel_lines(self):
        live = self.live_standins()
        return sorted(c for c in live.values() if c and ('"%s%s"' % (PROGRAM_FOLDER, KERNEL))
                      in c)

    def live_notifier_lines(self):
        live = self.live_standins()
        return sorted(c for c in live.values() if c and NOTIFIER in c)

    # ----- shared folder

    def write_shared(self, name, data):
        """Writes a file of the shared folder as another program would (whole, then renamed)."""
        path = self.shared(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):
            data = data.encode("cp1252")
        tmp = path + ".e2e-tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    def read_shared(self, name):
        with open(self.shared(name), "rb") as f:
            return f.read()

    def command(self, byte, timeout=15):
        """Leaves a command in the mailbox and waits until the service has taken it."""
        self.write_shared("Cmdbuffer.Dat", bytes([byte]))
        wait_until(lambda: not os.path.exists(self.shared("Cmdbuffer.Dat")), timeout, 0.05,
                   "Cmdbuffer.Dat to be taken")

    def hold(self, windows_path, access="r", share="none", seconds="inf"):
        """Holds a file open from another Windows process; returns the Popen."""
        p = self.start(TOOLS_FOLDER + "holdfile.exe", windows_path, access, share, str(seconds))
        line = p.stdout.readline().decode().strip()
        check(line == "held", "holdfile could not open " + windows_path, line)
        return p

    def release(self, holder):
        # Ending the Linux side of the wine process ends the Windows process too.
        holder.send_signal(signal.SIGKILL)
        holder.wait(timeout=10)

    # ----- events

    def all_events(self):
        self._events_file.flush()
        with open(self.events_path, "r", encoding="utf-8", errors="replace") as f:
            return parse_events(f)

    def events(self):
        """Every event but the warning of an unlocked program folder: Wine keeps no access
        lists, so the folder stays owned by Wine's user whatever /INSTALL sets, and the
        service warns of it at each start (on Windows the locked folder gives none)."""
        return [e for e in self.all_events()
                if not is_program_folder_warning(e) and e.ident not in NOTES]

    def notes(self):
        """The service's information notes that it is at work and that it stopped."""
        return [e for e in self.all_events() if e.ident in NOTES]

    def program_folder_warnings(self):
        return [e for e in self.all_events() if is_program_folder_warning(e)]


def parse_status(out):
    m = re.search(r"state=(\d+) accepted=0x([0-9a-f]+) checkpoint=(\d+) waithint=(\d+) "
                  r"win32exit=(\d+)", out)
    check(m, "no status in output", out)
    return tuple(int(m.group(i), 16 if i == 2 else 10) for i in range(1, 6))


class StandinWatcher:
    """Notes when each stand-in line appears, polling the log every 20 ms."""

    def __init__(self, machine):
        self.machine = machine
        self.seen = []  # (monotonic time, pid, image, command line)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False

    def _run(self):
        while not self._stop.is_set():
            lines = self.machine.standin_lines()
            now = time.monotonic()
            for line in lines[len(self.seen):]:
                self.seen.append((now,) + line)
            time.sleep(0.02)

    def since(self, start):
        return [s for s in self.seen if s[0] >= start]
