#!/usr/bin/env python3
"""Turns the measurements of scripts/bench into its table.

    report.py WORK_DIR UPDATE_LABEL SMALL_LABEL

WORK_DIR holds micro.json (Google Benchmark, repetitions interleaved),
update.jsonl and reference.jsonl (one update_run.py / update_reference.py
object a line, one line a round), update-small.json (the same update with a
small image, for the memory figure) and wine.txt (one line a round: our
seconds, openssl's seconds; absent when Wine did not run).

Every figure is the best of the rounds (the least disturbed by the other
work on the machine); "spread" is (worst - best) / best over the rounds, the
noise of that figure.
"""
import json
import os
import sys

from table import print_table, spread


def micro_rounds(path):
    """Wall and processor seconds of every repetition, by benchmark name."""
    with open(path) as f:
        data = json.load(f)
    rounds = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/iterations")[0]
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        rounds.setdefault(name, []).append((b["real_time"] * scale, b.get("cpu_s", 0.0)))
    return rounds


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def row(what, ours, reference, ratio, goal, noise):
    return [what, ours, reference, ratio, goal, noise]


def main():
    work, update_label, small_label = sys.argv[1:4]
    rows = []
    missed = []

    micro = micro_rounds(os.path.join(work, "micro.json"))

    def pair(label, ours_name, ref_name, goal):
        ours, ref = micro.get(ours_name), micro.get(ref_name)
        if not ours or not ref:
            rows.append(row(label, "-", "-", "failed", goal, ""))
            missed.append(label)
            return
        ours_wall, ours_cpu = min(r[0] for r in ours), min(r[1] for r in ours)
        ref_wall, ref_cpu = min(r[0] for r in ref), min(r[1] for r in ref)
        ratio = ref_wall / ours_wall
        rows.append(row(label + " (wall)", "%.2f s" % ours_wall, "%.2f s" % ref_wall,
                        "%.2f" % ratio, ">= %.2f" % goal,
                        "%.0f%% / %.0f%%" % (100 * spread([r[0] for r in ours]),
                                             100 * spread([r[0] for r in ref]))))
        rows.append(row(label + " (cpu)", "%.2f s" % ours_cpu, "%.2f s" % ref_cpu,
                        "%.2f" % (ref_cpu / ours_cpu if ours_cpu else 0), "(figure)",
                        "%.0f%% / %.0f%%" % (100 * spread([r[1] for r in ours]),
                                             100 * spread([r[1] for r in ref]))))
        if ratio < goal:
            missed.append(label)

    pair("digest 512 MiB: Md5Hasher / openssl dgst -md5", "digest/Md5Hasher", "digest/openssl",
         0.95)
    pair("copy 512 MiB: copy routine / cp + sync", "copy/program", "copy/cp+sync", 0.8)

    updates = [u for u in lines(os.path.join(work, "update.jsonl")) if u["exit"] == 0]
    references = lines(os.path.join(work, "reference.jsonl"))
    if updates and references:
        best = min(updates, key=lambda u: u["wall_s"])
        ref = min(references, key=lambda r: r["wall_s"])
        ratio = best["wall_s"] / ref["wall_s"]
        rows.append(row("update %s: cpldrix -u / cp+openssl passes (wall)" % update_label,
                        "%.1f s" % best["wall_s"], "%.1f s" % ref["wall_s"], "%.2f" % ratio,
                        "<= 1.50",
                        "%.0f%% / %.0f%%" % (100 * spread([u["wall_s"] for u in updates]),
                                             100 * spread([r["wall_s"] for r in references]))))
        if ratio > 1.5:
            missed.append("update wall time")
        program_phases = ["hashing", "copying", "verification"]
        for phase in ["hashing", "copying", "securecopy", "verification"]:
            ours = min(u["phases_s"][phase] for u in updates)
            theirs = min(r["phases_s"][phase] for r in references)
            rows.append(row("  phase %s (best round of each)" % phase, "%.1f s" % ours,
                            "%.1f s" % theirs, "%.2f" % (ours / theirs if theirs else 0),
                            "(figure)",
                            "%.0f%% / %.0f%%" % (
                                100 * spread([u["phases_s"][phase] for u in updates]),
                                100 * spread([r["phases_s"][phase] for r in references]))))
        ours = min(sum(u["phases_s"][p] for p in program_phases) for u in updates)
        theirs = min(sum(r["phases_s"][p] for p in program_phases) for r in references)
        rows.append(row("  host side (hashing + copying + verification)", "%.1f s" % ours,
                        "%.1f s" % theirs, "%.2f" % (ours / theirs), "(figure)", ""))
        rest = min(u["wall_s"] - sum(u["phases_s"][p] for p in
                                     ["hashing", "copying", "securecopy", "verification"])
                   for u in updates)
        rows.append(row("  outside the phases (start, session, document)", "%.1f s" % rest, "",
                        "", "", ""))
        rss = max(u["maxrss_kib"] for u in updates)
        rows.append(row("update %s: peak RSS of cpldrix" % update_label, "%.1f MiB" % (rss / 1024), "", "",
                        "<= 16 MiB", ""))
        if rss > 16 * 1024:
            missed.append("peak RSS")
    else:
        rows.append(row("update " + update_label, "failed", "", "", "", ""))
        missed.append("update")
    small = lines(os.path.join(work, "update-small.json"))
    if small and small[0]["exit"] == 0:
        rows.append(row("update %s: peak RSS of cpldrix" % small_label,
                        "%.1f MiB" % (small[0]["maxrss_kib"] / 1024), "", "", "<= 16 MiB", ""))

    wine_path = os.path.join(work, "wine.txt")
    if os.path.exists(wine_path):
        pairs = [tuple(map(float, l.split()[:2])) for l in open(wine_path) if l.strip()]
        if pairs:
            ours = min(p[0] for p in pairs)
            theirs = min(p[1] for p in pairs)
            rows.append(row("wine, digest 512 MiB: hash_bench.exe (CNG) / openssl",
                            "%.2f s" % ours, "%.2f s" % theirs, "%.2f" % (theirs / ours),
                            "(figure)",
                            "%.0f%% / %.0f%%" % (100 * spread([p[0] for p in pairs]),
                                                 100 * spread([p[1] for p in pairs]))))
    else:
        rows.append(row("wine, digest 512 MiB", "not run", "", "", "", ""))

    header = ["figure", "cpldrix", "reference", "ratio", "goal", "spread ours / ref"]
    print_table(header, rows)
    print()
    print("ratio: digest, copy and wine = reference time / cpldrix time (higher is better);")
    print("update = cpldrix time / reference time (lower is better).")
    print("goals missed: " + (", ".join(missed) if missed else "none"))


if __name__ == "__main__":
    main()
