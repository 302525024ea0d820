#!/usr/bin/env python3
"""Turns the runs of `scripts/bench --real` into its table.

    real_report.py RUNS_DIR

RUNS_DIR holds, per image size, clock and round, BYTES-CLOCK-ROUND.json (one
update_run.py object) and BYTES-CLOCK-ROUND.requests (the lines the run added
to the simulated controller's request log). CLOCK is "real" or "virtual".

On the virtual clock every pause of the program costs nothing and the
simulated volume arrives at once, so that run's wall time is the program's own
time (with the simulated controller's work, which runs in the process). The
waits are the real clock's wall time less that. Each figure is the best of its
rounds; the waits are best real less best virtual.

The request log tells how many pauses the controller protocol asked for: each
attach is followed by a pause of 10 s (kAttachPauseMs in AttachPartition.cpp),
each status poll by one of 1 s (kPollPauseMs in PollKavelCmdComplete.cpp) and
each answer "still processing" (completion 0xff) by one of 2 s (kRetryPauseMs
in IPMIRequest.cpp). The rest of the waits is what the log does not show: the
pause before the session's host changes, the volume arrivals.
"""
import glob
import json
import os
import re
import sys

from table import print_table, spread

ATTACH_PAUSE_S = 10.0
POLL_PAUSE_S = 1.0
RETRY_PAUSE_S = 2.0

OWN_GOAL_S = 2.0
# Four attaches (the drop box for the image's batch, KAV022 for the
# read-back, the drop box for the arming batch, KAV022 for its read-back)
# cost 40 s of pauses, and the pause before the host changes 1 s: the whole
# 4 KiB update may take at most 42 s, a second of it the program's.
SMALL_BYTES = 4096
SMALL_GOAL_S = 42.0


def size_label(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return "%d %s" % (size // scale, unit)
    return "%d bytes" % size


def requests_of(path):
    """The names of the requests in a slice of the request log, in order, and
    the number of answers "still processing"."""
    names, processing = [], 0
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3 and fields[1] == ">":
                names.append(fields[2])
            elif len(fields) >= 3 and fields[1] == "<" and re.search(r"\bcc=ff\b", fields[2]):
                processing += 1
    return names, processing


def load(runs_dir):
    """{bytes: {"real": [run, ...], "virtual": [...]}}; a run is the update_run.py
    object with "requests" (names) and "processing" (count) added."""
    runs = {}
    for path in sorted(glob.glob(os.path.join(runs_dir, "*.json"))):
        match = re.fullmatch(r"(\d+)-(real|virtual)-(\d+)\.json", os.path.basename(path))
        if not match:
            continue
        with open(path) as f:
            run = json.load(f)
        run["requests"], run["processing"] = requests_of(path[:-len(".json")] + ".requests")
        size, clock = int(match.group(1)), match.group(2)
        runs.setdefault(size, {"real": [], "virtual": []})[clock].append(run)
    return runs


def main():
    runs = load(sys.argv[1])
    if not runs:
        sys.exit("real_report.py: no runs in " + sys.argv[1])
    header = ["size", "real clock", "own time (virtual)", "waits (real - virtual)",
              "pauses the log shows", "rest of the waits", "spread real / virtual"]
    rows, notes, missed = [], [], []
    own_times, small_wall = {}, None
    for size in sorted(runs):
        real = [r for r in runs[size]["real"] if r["exit"] == 0]
        virtual = [r for r in runs[size]["virtual"] if r["exit"] == 0]
        label = size_label(size)
        if not real or not virtual:
            rows.append([label, "failed", "", "", "", "", ""])
            missed.append(label + " (no successful run on each clock)")
            continue
        best_real = min(real, key=lambda r: r["wall_s"])
        best_virtual = min(virtual, key=lambda r: r["wall_s"])
        waits = best_real["wall_s"] - best_virtual["wall_s"]
        names = best_real["requests"]
        attaches = names.count("AttachPartitions")
        polls = names.count("GetKAVELStatus")
        retries = best_real["processing"]
        counted = attaches * ATTACH_PAUSE_S + polls * POLL_PAUSE_S + retries * RETRY_PAUSE_S
        shown = "%d attaches x %.0f s + %d polls x %.0f s" % (attaches, ATTACH_PAUSE_S, polls,
                                                            POLL_PAUSE_S)
        if retries:
            shown += " + %d retries x %.0f s" % (retries, RETRY_PAUSE_S)
        rows.append([label, "%.2f s" % best_real["wall_s"], "%.2f s" % best_virtual["wall_s"],
                     "%.2f s" % waits, "%s = %.0f s" % (shown, counted),
                     "%.2f s" % (waits - counted),
                     "%.0f%% / %.0f%%" % (100 * spread([r["wall_s"] for r in real]),
                                          100 * spread([r["wall_s"] for r in virtual]))])
        # The split holds only if both clocks saw the same conversation.
        sequences = {tuple(r["requests"]) for r in real + virtual}
        if len(sequences) > 1:
            notes.append("%s: the runs' request sequences differ (%s), so the waits are not "
                         "only pauses" % (label, ", ".join(str(len(s)) + " requests"
                                                           for s in sorted(sequences, key=len))))
        own_times[label] = best_virtual["wall_s"]
        if size == SMALL_BYTES:
            small_wall = best_real["wall_s"]

    print_table(header, rows)
    print()
    for note in notes:
        print("note: " + note)
    print("own time = the same update on the virtual clock (pauses and volume arrival free);")
    print("rest of the waits = the pause before the session's host changes, volume arrivals.")
    print()
    over = [label for label, own in own_times.items() if own > OWN_GOAL_S]
    print("goal: own time <= %.0f s at every size: %s" % (
        OWN_GOAL_S, "met" if not over else "missed at " + ", ".join(over)))
    missed += ["own time at " + label for label in over]
    if small_wall is None:
        print("goal: whole %s update <= %.2f s: not measured" % (size_label(SMALL_BYTES),
                                                                 SMALL_GOAL_S))
    else:
        met = small_wall <= SMALL_GOAL_S
        print("goal: whole %s update <= %.2f s: %.2f s, %s" % (
            size_label(SMALL_BYTES), SMALL_GOAL_S, small_wall, "met" if met else "missed"))
        if not met:
            missed.append("whole %s update" % size_label(SMALL_BYTES))
    print("goals missed: " + (", ".join(missed) if missed else "none"))


if __name__ == "__main__":
    main()
