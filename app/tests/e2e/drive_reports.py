#!/usr/bin/python3
"""Drives brevato's crash reporter and feedback window over AT-SPI.

Run inside a session bus and an X server (run_reports_e2e.sh sets both up):

    drive_reports.py crash BREVATO CRASH_PROGRAM WORKDIR

crash: a program that really crashes (by SIGSEGV, with the crash handler)
leaves its log where brevato looks; the next launch of brevato offers it in
the crash reporter's window; "Don't Send" deletes it. The Help menu's
feedback item then opens the feedback window. Exits 0 on success, 1 with the
reason on stderr.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_window as dw  # noqa: E402


def crash_logs(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.listdir(folder))


def top_level(app, predicate):
    """A window of the program by its title, whatever its role (Qt shows a
    main window as a "frame", a plain widget window as a "filler")."""
    for i in range(app.childCount):
        n = app.getChildAtIndex(i)
        if n is not None and predicate(n.name):
            return n
    return None


def run_crash(brevato, crash_program, workdir):
    folder = os.path.join(os.environ["XDG_STATE_HOME"], "brevato", "CrashReporter")
    crashed = subprocess.run([crash_program, folder, "segv", "Brevato"], stderr=subprocess.DEVNULL)
    if crashed.returncode != -signal.SIGSEGV:
        raise dw.Failure("the crash program ended with %d, not by SIGSEGV" % crashed.returncode)
    logs = crash_logs(folder)
    if len(logs) != 1 or not logs[0].startswith("Brevato_") or not logs[0].endswith(".crash"):
        raise dw.Failure("expected one crash log, found %s" % logs)
    with open(os.path.join(folder, logs[0]), encoding="utf-8") as f:
        text = f.read()
    if "Signal: 11 (SIGSEGV)" not in text or "Backtrace:" not in text:
        raise dw.Failure("the crash log lacks its signal or backtrace:\n" + text[:400])

    program = dw.Program(brevato, [], workdir)
    try:

        reporter = dw.wait_for(
            "the crash reporter's window",
            lambda: top_level(program.app, lambda t: t.startswith("CrashReport - Brevato (")))
        if not reporter.name.endswith(") "):
            raise dw.Failure("the reporter's title is %r" % reporter.name)
        comment = dw.wait_for("the comment field", lambda: dw.find(reporter, "text", "Comment"), timeout=30)
        dw.set_text(comment, "It crashed")
        dw.press(dw.wait_for("Don't Send", lambda: dw.find(reporter, "push button", "Don't Send"), timeout=30))
        dw.wait_for("the log to be deleted", lambda: crash_logs(folder) == [], timeout=30)
        dw.wait_for("the reporter to close",
                    lambda: top_level(program.app, lambda t: t.startswith("CrashReport")) is None, timeout=30)

        program.menu_item("Send Feedback…")
        feedback = dw.wait_for("the feedback window",
                               lambda: top_level(program.app, lambda t: t == "Brevato - Feedback"), timeout=30)
        dw.wait_for("the message field", lambda: dw.find(feedback, "text", "Message"), timeout=30)
        program.quit()
    finally:
        program.stop()


CASES = {"crash": run_crash}


def main(argv):
    if len(argv) != 5 or argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        CASES[argv[1]](argv[2], argv[3], argv[4])
    except dw.Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    print("passed: %s" % argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
