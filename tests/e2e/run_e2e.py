#!/usr/bin/env python3
"""Runs end-to-end cases against the real executable, each in a fresh Wine prefix.

    run_e2e.py --exe PalvexProManager.exe --tools DIR [--jobs N] [CASE ...]

DIR holds the test tools and the stand-in kernel and notifier. Without CASE
every case runs. --jobs runs that many cases at once, each in its own prefix.
PALVEX_E2E_WORK chooses where the prefixes go (default ./e2e-work);
PALVEX_E2E_KEEP=1 keeps the prefix of a failed case for a look inside.
"""

import argparse
import concurrent.futures
import faulthandler
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cases import CASES  # noqa: E402
from palvex_e2e import WINEDEBUG, Machine  # noqa: E402


def run_case(name, exe, tools):
    start = time.monotonic()
    try:
        # A case may ask for more debug output (information events, say).
        winedebug = getattr(CASES[name], "winedebug", WINEDEBUG)
        with Machine(name, exe, tools, winedebug=winedebug) as machine:
            CASES[name](machine)
        return name, True, time.monotonic() - start, ""
    except Exception:  # every failure is reported with the case's name
        return name, False, time.monotonic() - start, traceback.format_exc()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--stacks-after", type=int, default=240,
                        help="print every thread's stack when the run takes longer (s)")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    names = args.cases or list(CASES)
    unknown = [n for n in names if n not in CASES]
    if unknown:
        parser.error("unknown case(s): %s" % ", ".join(unknown))
    # A case that hangs shows where, before ctest's time limit ends it.
    faulthandler.dump_traceback_later(args.stacks_after, exit=False)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_case, n, args.exe, args.tools) for n in names]
        for future in concurrent.futures.as_completed(futures):
            name, ok, seconds, detail = future.result()
            print("%s %s (%.1f s)" % ("PASS" if ok else "FAIL", name, seconds), flush=True)
            if not ok:
                print(detail, flush=True)
                failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
