#!/usr/bin/env python3
"""Draws the figures of `scripts/bench --scale` (the JSON scale_report.py
writes): the time per GiB of the whole update against the image size, ours
and the tools', on a log2 axis, with the peak RSS on a second y axis. Points
of a generation other than the default one are drawn apart, with their own
markers.

    scale_plot.py SCALE_JSON PNG_OUT

Needs matplotlib (Debian's python3-matplotlib: run with /usr/bin/python3).
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (the backend is chosen first)
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402

DEFAULT_GENERATION = 16
OURS, TOOLS, RSS = "tab:blue", "tab:orange", "tab:green"
LABEL_BOX = {"boxstyle": "round,pad=0.15", "facecolor": "white", "edgecolor": "none",
             "alpha": 0.8}


def size_label(mib):
    if mib >= 1024 and mib % 256 == 0:
        return "%g GiB" % (mib / 1024)
    return "%d MiB" % mib


def main():
    source, target = sys.argv[1:3]
    with open(source) as f:
        data = json.load(f)
    points = [p for p in data["points"] if not p.get("failed")]
    if not points:
        sys.exit("scale_plot.py: no measured point in " + source)
    main_points = sorted((p for p in points if p["generation"] == DEFAULT_GENERATION),
                         key=lambda p: p["size_mib"])
    other_points = [p for p in points if p["generation"] != DEFAULT_GENERATION]

    fig, time_axis = plt.subplots(figsize=(9, 6.5), dpi=110)
    rss_axis = time_axis.twinx()

    def line(axis, chosen, key, **style):
        axis.plot([p["size_mib"] for p in chosen], [p[key] for p in chosen], **style)

    line(time_axis, main_points, "ours_s_per_gib", color=OURS, marker="o",
         label="cpldrix -u, generation %d" % DEFAULT_GENERATION)
    line(time_axis, main_points, "tools_s_per_gib", color=TOOLS, marker="s",
         label="dd + openssl passes, generation %d" % DEFAULT_GENERATION)
    line(rss_axis, main_points, "peak_rss_mib", color=RSS, marker="^", linestyle=":",
         label="peak RSS of cpldrix, generation %d" % DEFAULT_GENERATION)
    for p in other_points:
        generation = p["generation"]
        time_axis.plot([p["size_mib"]], [p["ours_s_per_gib"]], linestyle="none", marker="*",
                       markersize=16, markeredgecolor="black", color=OURS,
                       label="cpldrix -u, generation %d" % generation)
        time_axis.plot([p["size_mib"]], [p["tools_s_per_gib"]], linestyle="none", marker="P",
                       markersize=12, markeredgecolor="black", color=TOOLS,
                       label="dd + openssl passes, generation %d" % generation)
        rss_axis.plot([p["size_mib"]], [p["peak_rss_mib"]], linestyle="none", marker="v",
                      markersize=10, markeredgecolor="black", color=RSS,
                      label="peak RSS, generation %d" % generation)
        batches = p["batches"]
        rightmost = p["size_mib"] == max(q["size_mib"] for q in points)
        time_axis.annotate("generation %d: %s batch%s, ratio %.2f"
                           % (generation, batches if batches is not None else "?",
                              "" if batches == 1 else "es", p["ratio"]),
                           (p["size_mib"], p["ours_s_per_gib"]), textcoords="offset points",
                           # left of the point when it is the rightmost size
                           xytext=(-12, 8) if rightmost else (12, -4),
                           ha="right" if rightmost else "left", fontsize=8, bbox=LABEL_BOX)
    for p in main_points:
        # Up and to the left: another generation's marker may sit on the point.
        time_axis.annotate("%.2f" % p["ratio"], (p["size_mib"], p["ours_s_per_gib"]),
                           textcoords="offset points", xytext=(-8, 6), ha="right",
                           fontsize=8, color=OURS, bbox=LABEL_BOX)

    rss_goal = data["goals"]["peak_rss_mib"]["goal"]
    rss_axis.axhline(rss_goal, color=RSS, linewidth=0.8, linestyle="--",
                     label="peak RSS goal, %g MiB" % rss_goal)

    sizes = sorted({p["size_mib"] for p in points})
    time_axis.set_xscale("log", base=2)
    time_axis.xaxis.set_major_locator(FixedLocator(sizes))
    time_axis.xaxis.set_minor_locator(NullLocator())
    time_axis.set_xticklabels([size_label(s) for s in sizes])
    if len(sizes) == 1:
        time_axis.set_xlim(sizes[0] / 2, sizes[0] * 2)
    else:
        time_axis.set_xlim(sizes[0] / 1.4, sizes[-1] * 1.4)
    time_axis.set_xlabel("image size (log2 scale)")
    time_axis.set_ylabel("seconds per GiB, best of %d rounds" % data["rounds"])
    rss_axis.set_ylabel("peak RSS, MiB")
    top = max(max(p["ours_s_per_gib"], p["tools_s_per_gib"]) for p in points)
    time_axis.set_ylim(0, top * 1.3)
    rss_axis.set_ylim(0, max(rss_goal, max(p["peak_rss_mib"] for p in points)) * 1.25)
    time_axis.grid(True, which="major", alpha=0.3)

    handles, labels = time_axis.get_legend_handles_labels()
    more_handles, more_labels = rss_axis.get_legend_handles_labels()
    fig.legend(handles + more_handles, labels + more_labels, loc="lower center", ncol=2,
               fontsize=8, frameon=False)
    machine = data["machine"][0] if data["machine"] else ""
    time_axis.set_title("Whole update on the simulated machine (virtual clock) beside the "
                        "tools' passes\n%s, %s; numbers at the points: ratio ours / tools"
                        % (data["taken"], machine), fontsize=10)
    fig.tight_layout(rect=(0, 0.14, 1, 1))
    fig.savefig(target)


if __name__ == "__main__":
    main()
