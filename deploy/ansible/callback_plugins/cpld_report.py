# The report of a CPLD rollout: one table at the end of the playbook run, on
# the play's output and in a file, with one row per server of the rollout.
#
# The cpld_update role leaves, for every server it dealt with, the fact
# cpld_result (server, before, outcome, code, message, after, duration) and,
# once per run, cpld_rollout (the whole fleet and the report file). This
# plugin collects both as the facts are set and writes the table when the run
# ends, also when a failed canary or an exhausted failure budget has stopped
# the rollout: that stops the playbook, so no later play could write it.
# Servers the rollout never came to are "not reached".

from __future__ import annotations

DOCUMENTATION = """
    name: cpld_report
    type: aggregate
    short_description: the report table of a CPLD rollout by the cpld_update role
    description:
      - At the end of the run, writes one row per server of the rollout to the
        play's output and to the report file the role names (cpld_report_file).
    requirements:
      - enabled with callbacks_enabled (the ansible.cfg beside the example playbook does)
"""

import os

from ansible.plugins.callback import CallbackBase

COLUMNS = (
    ("server", "server"),
    ("before", "version before"),
    ("outcome", "outcome"),
    ("code", "code"),
    ("message", "message"),
    ("after", "version after"),
    ("duration", "duration (s)"),
)
OUTCOMES = ("updated", "current", "staged", "failed", "not reached")


def _cell(value):
    text = "" if value is None else str(value)
    return " ".join(text.split()).replace("|", "\\|")


def render(fleet, results, stats=None):
    """The report as a Markdown table followed by a one-line summary."""
    rows = []
    for server in fleet:
        row = results.get(server)
        if row is None:
            summary = stats.summarize(server) if stats is not None else {}
            if summary.get("unreachable"):
                row = {"server": server, "outcome": "not reached", "message": "unreachable"}
            elif summary.get("failures"):
                row = {"server": server, "outcome": "failed", "message": "stopped without a result"}
            else:
                row = {"server": server, "outcome": "not reached"}
        rows.append([_cell(row.get(key)) for key, _ in COLUMNS])
    header = [title for _, title in COLUMNS]
    widths = [max([len(header[i])] + [len(r[i]) for r in rows]) for i in range(len(COLUMNS))]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    text = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    text += [line(r) for r in rows]
    counts = {o: sum(1 for r in rows if r[2] == o) for o in OUTCOMES}
    text.append("")
    text.append(
        "%d servers: %s"
        % (len(rows), ", ".join("%d %s" % (counts[o], o) for o in OUTCOMES if counts[o] or o != "staged"))
    )
    return "\n".join(text) + "\n"


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "cpld_report"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self._rollout = None
        self._results = {}

    def v2_runner_on_ok(self, result):
        facts = result._result.get("ansible_facts") or {}
        if "cpld_rollout" in facts:
            self._rollout = facts["cpld_rollout"]
        if "cpld_result" in facts:
            self._results[result._host.get_name()] = facts["cpld_result"]

    def v2_playbook_on_stats(self, stats):
        if self._rollout is None:
            return
        fleet = list(self._rollout.get("fleet") or [])
        # A server with a result that the fleet list did not name still shows.
        fleet += [s for s in self._results if s not in fleet]
        report = render(fleet, self._results, stats)
        target = self._rollout.get("target_version", "")
        title = "CPLD rollout to %s" % target if target else "CPLD rollout"
        path = self._rollout.get("report_file")
        if path:
            folder = os.path.dirname(os.path.abspath(path))
            os.makedirs(folder, exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write("# %s\n\n%s" % (title, report))
        self._display.banner(title.upper() + (" (%s)" % path if path else ""))
        self._display.display(report)
