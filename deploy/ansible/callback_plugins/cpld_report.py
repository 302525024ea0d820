# Prints the report of a CPLD rollout at the end of the playbook run, after
# the play recap: the table the cpld_update role wrote last (it writes the
# report itself after every batch, with or without this plugin; the plugin
# only puts the table on the play's output, also when a failed canary or an
# exhausted failure budget stopped the rollout).

from __future__ import annotations

DOCUMENTATION = """
    name: cpld_report
    type: aggregate
    short_description: prints the report of a CPLD rollout by the cpld_update role
    description:
      - At the end of the run, prints the report table the role wrote last
        (its fact cpld_report names the files).
    requirements:
      - enabled with callbacks_enabled (the ansible.cfg beside the example playbook does)
"""

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "cpld_report"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self._report = None

    def v2_runner_on_ok(self, result):
        facts = result._result.get("ansible_facts") or {}
        if "cpld_report" in facts:
            self._report = facts["cpld_report"]

    def v2_playbook_on_stats(self, stats):
        if not self._report:
            return
        path = self._report.get("markdown", "")
        try:
            with open(path, encoding="utf-8") as report:
                text = report.read()
        except OSError as e:
            self._display.warning("CPLD rollout report %s cannot be read: %s" % (path, e))
            return
        # The file's title line becomes the banner.
        body = text.split("\n", 2)[2] if text.startswith("# ") else text
        self._display.banner("%s (%s)" % (str(self._report.get("title", "CPLD rollout")).upper(), path))
        self._display.display(body)
        self._display.display("Records: %s" % self._report.get("json", ""))
