# The report of a CPLD rollout from the facts the cpld_update role leaves on
# every server, for the role's report step (tasks/report.yml):
#
#   "{{ fleet | cpld_report_records(hostvars, ansible_play_hosts) }}"
#       -> one record per server of the rollout
#   "{{ records | cpld_report_markdown(title, max_failures) }}" -> the table
#   "{{ records | cpld_report_json(target, check, stamp) }}"    -> the records as JSON
#
# A server's record is its fact cpld_result. A server that has none although
# the role started on it (cpld_step) and that left the play was lost on the
# way: unreachable, with the last step it is known to have done. Any other
# server is "not reached": the rollout stopped before it.

from __future__ import annotations

import json

COLUMNS = (
    ("server", "server"),
    ("version_before", "version before"),
    ("state", "outcome"),
    ("code", "code"),
    ("message", "message"),
    ("version_after", "version after"),
    ("duration", "duration (s)"),
)
# In the summary line; the first ones always, the others when they occur.
ALWAYS = ("updated", "current", "failed", "not reached")
STATES = (
    "updated",
    "current",
    "staged",
    "pending reboot",
    "newer installed",
    "would update",
    "failed",
    "unreachable",
    "not reached",
)
FAILED = ("failed", "unreachable")


def _get(variables, name):
    try:
        return variables[name]
    except KeyError:
        return None


def _plain(value):
    """A fact as plain Python data (Ansible's own string types become str)."""
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, (bool, int, float)) or value is None:
        return value
    return str(value)


def cpld_report_records(fleet, hostvars, active_hosts):
    records = []
    active = set(active_hosts or [])
    for server in fleet:
        variables = hostvars[server]
        result = _get(variables, "cpld_result")
        if result:
            record = _plain(result)
            record["server"] = server
        else:
            step = _get(variables, "cpld_step")
            before = _get(variables, "cpld_before") or {}
            record = {"server": server, "state": "not reached", "version_before": "", "version_after": "",
                      "code": "", "message": "", "step": "", "documents": {}}
            if step and server not in active:
                record.update(
                    state="unreachable",
                    version_before=str(before.get("version", "")),
                    message="lost after the step: %s" % step,
                    step=str(step),
                    documents=_plain(_get(variables, "cpld_documents") or {}),
                )
        if isinstance(record.get("code"), str) and record["code"].strip().lstrip("-").isdigit():
            record["code"] = int(record["code"])
        try:
            record["duration"] = float(record["duration"])
        except (KeyError, TypeError, ValueError):
            record["duration"] = None
        records.append(record)
    return records


def _cell(value):
    text = "" if value is None else str(value)
    return " ".join(text.split()).replace("|", "\\|")


def cpld_report_markdown(records, title, max_failures=None):
    rows = [[_cell(r.get(key)) for key, _ in COLUMNS] for r in records]
    header = [name for _, name in COLUMNS]
    widths = [max([len(header[i])] + [len(r[i]) for r in rows]) for i in range(len(COLUMNS))]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    text = ["# %s" % title, "", line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    text += [line(r) for r in rows]
    counts = {s: sum(1 for r in records if r.get("state") == s) for s in STATES}
    text.append("")
    text.append("%d servers: %s" % (len(records), ", ".join(
        "%d %s" % (counts[s], s) for s in STATES if counts[s] or s in ALWAYS)))
    failed = sum(counts[s] for s in FAILED)
    if max_failures not in (None, "") and failed >= int(max_failures) and counts["not reached"]:
        text.append("")
        text.append("Stopped: %d failed or lost, the fleet-wide cap is %d (cpld_max_failures)."
                    % (failed, int(max_failures)))
    return "\n".join(text)


def cpld_report_json(records, target_version, check_mode, stamp):
    return json.dumps({"target_version": str(target_version), "check_mode": bool(check_mode),
                       "run": str(stamp), "servers": records}, indent=1)


class FilterModule(object):
    def filters(self):
        return {
            "cpld_report_records": cpld_report_records,
            "cpld_report_markdown": cpld_report_markdown,
            "cpld_report_json": cpld_report_json,
        }
