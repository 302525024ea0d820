#!/usr/bin/env python3
"""Turns the runs of `scripts/bench --scale` into its table and a JSON file
for the picture (scale_plot.py).

    scale_report.py RUNS_DIR JSON_OUT MACHINE_TXT ROUNDS

RUNS_DIR holds, per controller generation, image size (MiB) and round,
gGEN-MIB-ROUND.json (one update_run.py object: the update on the virtual
clock) and gGEN-MIB-ROUND.tools.json (one update_reference.py object: the
same passes by the system's tools, chunks of the generation's drop box).
MACHINE_TXT is the machine's description the script wrote.

Every time is the best of the rounds; the peak RSS is the largest of them.
"""
import json
import os
import re
import sys
import time

from table import print_table, spread

GIB_MIB = 1024
RATIO_GOAL = 1.3
RSS_GOAL_MIB = 16.0
FLAT_GOAL = 0.15
FLAT_FROM_MIB, FLAT_TO_MIB = 256, 1792  # the sizes the per-GiB time must stay flat over
DEFAULT_GENERATION = 16


def size_label(mib):
    if mib >= GIB_MIB and mib % (GIB_MIB // 4) == 0:
        return "%g GiB" % (mib / GIB_MIB)
    return "%d MiB" % mib


def batches_of(run):
    """The number of batches the program announced on its progress line."""
    counts = [int(m.group(1)) for _, text in run["steps"]
              for m in [re.search(r"copying batch \d+ of (\d+)", text)] if m]
    return max(counts) if counts else None


def load(runs_dir):
    points = {}
    for name in sorted(os.listdir(runs_dir)):
        match = re.fullmatch(r"g(\d+)-(\d+)-(\d+)\.json", name)
        if not match:
            continue
        key = (int(match.group(1)), int(match.group(2)))
        with open(os.path.join(runs_dir, name)) as f:
            ours = json.load(f)
        tools_path = os.path.join(runs_dir, name[:-len(".json")] + ".tools.json")
        tools = None
        if os.path.exists(tools_path):
            with open(tools_path) as f:
                tools = json.load(f)
        point = points.setdefault(key, {"ours": [], "tools": []})
        point["ours"].append(ours)
        if tools:
            point["tools"].append(tools)
    return points


def summarise(generation, mib, runs):
    ours = [u for u in runs["ours"] if u["exit"] == 0]
    tools = runs["tools"]
    gib = mib / GIB_MIB
    point = {"generation": generation, "size_mib": mib, "rounds": len(runs["ours"]),
             "failed_rounds": len(runs["ours"]) - len(ours)}
    if not ours or not tools:
        point["failed"] = True
        return point
    best = min(ours, key=lambda u: u["wall_s"])
    ref = min(tools, key=lambda r: r["wall_s"])
    point.update({
        "batches": batches_of(best),
        "chunks": ref["chunks"],
        "ours_wall_s": best["wall_s"],
        "tools_wall_s": ref["wall_s"],
        "ours_s_per_gib": best["wall_s"] / gib,
        "tools_s_per_gib": ref["wall_s"] / gib,
        "ratio": best["wall_s"] / ref["wall_s"],
        "peak_rss_mib": max(u["maxrss_kib"] for u in ours) / 1024,
        "ours_spread": spread([u["wall_s"] for u in ours]),
        "tools_spread": spread([r["wall_s"] for r in tools]),
        "ours_walls_s": [u["wall_s"] for u in ours],
        "tools_walls_s": [r["wall_s"] for r in tools],
        "ours_phases_s": best["phases_s"],
        "tools_phases_s": ref["phases_s"],
    })
    return point


def flatness(points, key):
    values = [p[key] for p in points
              if p["generation"] == DEFAULT_GENERATION and not p.get("failed")
              and FLAT_FROM_MIB <= p["size_mib"] <= FLAT_TO_MIB]
    if len(values) < 2:
        return None
    return (max(values) - min(values)) / min(values)


def main():
    runs_dir, json_out, machine_txt, rounds = sys.argv[1:5]
    loaded = load(runs_dir)
    if not loaded:
        sys.exit("scale_report.py: no runs in " + runs_dir)
    # Generation 16 by size, then the other generations' points.
    order = sorted(loaded, key=lambda k: (k[0] != DEFAULT_GENERATION, -k[0], k[1]))
    points = [summarise(g, mib, loaded[(g, mib)]) for g, mib in order]

    header = ["size", "generation", "batches / chunks", "ours s/GiB", "tools s/GiB",
              "ratio", "peak RSS", "spread ours / tools"]
    rows, missed = [], []
    for p in points:
        label = size_label(p["size_mib"])
        if p.get("failed"):
            rows.append([label, str(p["generation"]), "failed", "", "", "", "", ""])
            missed.append("%s on generation %d failed" % (label, p["generation"]))
            continue
        rows.append([label, str(p["generation"]),
                     "%s / %d" % (p["batches"] if p["batches"] is not None else "?", p["chunks"]),
                     "%.2f" % p["ours_s_per_gib"], "%.2f" % p["tools_s_per_gib"],
                     "%.2f" % p["ratio"], "%.1f MiB" % p["peak_rss_mib"],
                     "%.0f%% / %.0f%%" % (100 * p["ours_spread"], 100 * p["tools_spread"])])
    print_table(header, rows)
    print()
    print("ours: cpldrix -u on the simulated machine, virtual clock (pauses free);")
    print("tools: the same passes by dd and openssl, chunks of the generation's drop box.")
    print("ratio = ours / tools (lower is better); batches: the program's, chunks: the tools'.")
    print()

    measured = [p for p in points if not p.get("failed")]
    goals = {}
    flat, flat_tools = flatness(points, "ours_s_per_gib"), flatness(points, "tools_s_per_gib")
    span = "%s to %s" % (size_label(FLAT_FROM_MIB), size_label(FLAT_TO_MIB))
    if flat is None:
        print("goal: time per GiB flat within %.0f%% from %s: not measured (needs two sizes "
              "there on generation %d)" % (100 * FLAT_GOAL, span, DEFAULT_GENERATION))
    else:
        met = flat <= FLAT_GOAL
        print("goal: time per GiB flat within %.0f%% from %s: %.0f%% (tools %.0f%%), %s" % (
            100 * FLAT_GOAL, span, 100 * flat, 100 * flat_tools, "met" if met else "missed"))
        if not met:
            missed.append("flat time per GiB")
    goals["flat"] = {"goal": FLAT_GOAL, "ours": flat, "tools": flat_tools}

    over = [p for p in measured if p["ratio"] > RATIO_GOAL]
    print("goal: ratio <= %.1f at every size: %s" % (RATIO_GOAL, "met" if not over else
          "missed at " + ", ".join("%s gen %d (%.2f)" % (size_label(p["size_mib"]),
                                                         p["generation"], p["ratio"])
                                   for p in over)))
    missed += ["ratio at %s gen %d" % (size_label(p["size_mib"]), p["generation"]) for p in over]
    goals["ratio"] = {"goal": RATIO_GOAL, "worst": max((p["ratio"] for p in measured),
                                                       default=None)}

    heavy = [p for p in measured if p["peak_rss_mib"] > RSS_GOAL_MIB]
    print("goal: peak RSS <= %.0f MiB at every size: %s" % (RSS_GOAL_MIB, "met" if not heavy else
          "missed at " + ", ".join("%s gen %d (%.1f MiB)" % (size_label(p["size_mib"]),
                                                             p["generation"], p["peak_rss_mib"])
                                   for p in heavy)))
    missed += ["peak RSS at %s gen %d" % (size_label(p["size_mib"]), p["generation"])
               for p in heavy]
    goals["peak_rss_mib"] = {"goal": RSS_GOAL_MIB,
                             "worst": max((p["peak_rss_mib"] for p in measured), default=None)}
    print("goals missed: " + (", ".join(missed) if missed else "none"))

    with open(machine_txt) as f:
        machine = [line.rstrip("\n") for line in f if line.strip()]
    with open(json_out, "w") as f:
        json.dump({"taken": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                   "machine": machine, "rounds": int(rounds), "points": points,
                   "goals": goals, "goals_missed": missed}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
