#!/usr/bin/env python3
"""Runs `cpldrix -u` once in a package folder and prints, as one JSON object,
its wall time, its processor time, its peak resident set (the kernel's account
of the child, getrusage through wait4) and the time spent in each phase of the
update.

The phases come from the program's own progress line: standard error is a
pseudo-terminal, so the program shows its steps there, and each step is
stamped as its text arrives. The document on standard output goes to a file
for the check of the outcome. Nothing of the program changes for the
measurement.

    update_run.py CPLDRIX PACKAGE_DIR DOCUMENT_FILE
"""
import json
import os
import pty
import re
import sys
import time

# Progress texts and the phase that starts with each. The source digest is
# taken while the staging list is built, between the session step and the
# creation of the drop box (the version read and the two manifests written
# there cost next to nothing). A batch's attach and the clearing of the drop
# box come before its copying step and count with the controller's phase.
STEPS = [
    ("Update: storage session open", "hashing"),
    ("Update: creating the drop box", "copying"),
    ("Update: copying batch", "copying"),
    ("Update: secure copy", "securecopy"),
    ("Update: verifying", "verification"),
    ("Update: staged", "after"),
    ("Update: failed", "after"),
]


def phase_of(text):
    for prefix, phase in STEPS:
        if text.startswith(prefix):
            return phase
    return None


def run(program, package, document):
    master, slave = pty.openpty()
    out = os.open(document, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.chdir(package)
        os.dup2(out, 1)
        os.dup2(slave, 2)
        os.close(master)
        os.execv(program, [program, "-u"])
    os.close(slave)
    os.close(out)
    # Each step is written as a carriage return and the step's text: a step
    # starts when the first character of its text arrives.
    steps = []  # [time, text]
    current = None
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        now = time.monotonic() - start
        for piece in re.split(rb"([\r\n])", data):
            if piece in (b"\r", b"\n"):
                current = None
            elif piece:
                if current is None:
                    current = [now, ""]
                    steps.append(current)
                current[1] += piece.decode(errors="replace")
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    os.close(master)
    steps = [(when, text.strip()) for when, text in steps if text.strip()]

    phases = {"before": 0.0, "hashing": 0.0, "copying": 0.0, "securecopy": 0.0,
              "verification": 0.0, "after": 0.0}
    previous_time, previous_phase = 0.0, "before"
    for when, text in steps:
        phase = phase_of(text)
        if phase is None:
            continue
        phases[previous_phase] += when - previous_time
        previous_time, previous_phase = when, phase
    phases[previous_phase] += wall - previous_time
    return {
        "exit": os.waitstatus_to_exitcode(status),
        "wall_s": wall,
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "maxrss_kib": usage.ru_maxrss,
        "phases_s": phases,
        "steps": [[round(when, 3), text] for when, text in steps],
    }


if __name__ == "__main__":
    json.dump(run(*sys.argv[1:4]), sys.stdout)
    print()
