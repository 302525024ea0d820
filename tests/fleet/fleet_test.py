#!/usr/bin/env python3
"""The rollout playbook of deploy/ansible over fleets of simulated servers.

Each server is its own simulated machine (a machine directory with its own
controller, on the virtual clock), reached with Ansible's local connection.
A fleet of twenty-four goes through three runs of the example playbook, in
order (--part rollout):

  healthy   2.0.17 -> 2.0.18 everywhere, in the default batches: every server
            updated and checked after its simulated reboot, the batches
            those of the playbook's default, the report complete
  re-run    the same package again on the first four servers (the canary and
            two batches): nothing changes, every server current
  canary    2.0.18 -> 2.0.20 everywhere with a refusing canary: the rollout
            stops before the first batch, every other server not reached and
            untouched

A fleet of seven at 2.0.18 meets faults (--part faults): 2.0.18 -> 2.0.19,
three of the controllers refusing (simulator scenarios), each alone in a
batch: those three failed with the documents' codes and left as they were,
all others updated, the rollout not stopped. Only the healthy run needs
twenty-four servers, for the default batches; the faults look at each server
and at batches that follow one another, which seven servers show as well, at
less than half of the cost (each server's run costs Ansible some twenty
Python processes).

A fleet of five goes through an operator's first week (--part week, see
operator_week): check mode, --limit, staging without reboots and its re-run,
a newer installed version, a failing server and one lost after its reboot.

The suite runs the three parts as three tests, side by side: each fleet is
its own, and the longest part sets the time of all.

ansible-playbook must be installed (scripts/setup installs Debian's
ansible); without it the test fails.
"""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# Enough for every kind of batch: the canary, the default sizes 2, 5 and 10,
# then 25% of the rest twice (5, then the last one). More servers repeat the
# same batches and only cost time: Ansible starts a Python process for every
# module run, about twenty per updated server.
SERVERS = 24
# The servers of the re-run (--limit): the canary, then two batches.
RERUN_SERVERS = 4
# The fleet of the faults run: the canary, then three batches.
FAULT_SERVERS = 7
FIRST_VERSION = "2.0.17"
# (server, scenario rules, code the execution document must carry)
FAULTS = [
    # The storage session cannot be opened (neither way): the update finds
    # the storage unusable.
    ("srv03", "BeginKAVELSessionExtended completion 5\nBeginKAVELSession completion 5\n", 63),
    # The controller refuses the secure copy: the staging fails.
    ("srv05", "SecureKAVELUpdate completion 0xCC\n", 24),
    # The version read of the update (the second one) finds no controller.
    ("srv07", "CPLDVersion@2 fail 1\n", 15),
]
# Batches after the canary: srv02-03, srv04-05, srv06-07. Each faulty server
# sits alone in a batch of two, where one failure (50%) does not exceed the
# budget.
FAULT_BATCHES = [2, 2, 2]
FAULT_BUDGET = 50
# Every server of the largest batch (ten) at once, as an operator with a
# control node to spare would run it. Each server's tasks wait on its own
# processes; with fewer forks a batch's servers take turns, and on a machine
# shared with other work the rollout's few processes get the smaller part
# of the processor.
FORKS = 10


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what):
        if not condition:
            self.items.append(what)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, "%s: %r, expected %r" % (what, actual, expected))


class Fleet:
    def __init__(self, root, sim, cpldrix, ansible_dir, servers=SERVERS, prefix="srv"):
        self.root = root
        self.sim = sim
        self.cpldrix = cpldrix
        self.ansible_dir = ansible_dir
        self.servers = ["%s%02d" % (prefix, i + 1) if prefix == "srv" else "%s%d" % (prefix, i + 1) for i in range(servers)]

    def machine(self, server):
        return self.root / server / "machine"

    def remote_dir(self, server):
        return self.root / server / "packages"

    def run_sim(self, server, *args):
        env = dict(os.environ, CPLDRIX_MACHINE=str(self.machine(server)))
        done = subprocess.run([self.sim, *args], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("cpldrix-sim %s on %s: %s%s" % (" ".join(args), server, done.stdout, done.stderr))
        return done.stdout

    def create(self, version=FIRST_VERSION):
        for server in self.servers:
            self.run_sim(server, "init")
            self.run_sim(server, "set", "cpld-version", version)
            # The program's pauses (10 s after every attach) cost no time.
            ini = self.machine(server) / "machine.ini"
            text = re.sub(r"(?m)^clock=.*$", "clock=virtual", ini.read_text())
            ini.write_text(text)

    def package(self, version):
        folder = self.root / "control" / ("package-" + version)
        self.run_sim(self.servers[0], "package", str(folder), "--version", version)
        return folder

    def scenario(self, server, rules):
        rules_file = self.root / server / "scenario.txt"
        rules_file.write_text(rules)
        self.run_sim(server, "scenario", str(rules_file))

    def clear_scenario(self, server):
        self.run_sim(server, "scenario", "none")

    def controller_state(self, server):
        state = {}
        for line in (self.machine(server) / "controller" / "state.txt").read_text().splitlines():
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                state[key] = value
        return state

    def controller_version(self, server):
        return self.controller_state(server).get("cpld-version")

    def staged_tasks(self, server):
        tasks = self.machine(server) / "controller" / "tasks"
        return sorted(p.name for p in tasks.iterdir()) if tasks.is_dir() else []

    def remote_packages(self, server):
        """Versions of the packages on the server (package.xml of each folder)."""
        root = self.remote_dir(server)
        found = []
        for package_xml in sorted(root.glob("*/package.xml")) if root.is_dir() else []:
            found.append(ElementTree.parse(package_xml).getroot().get("vendorVersion"))
        return found

    def inventory(self, path, host_vars=None):
        hosts = {}
        for server in self.servers:
            hosts[server] = {
                "cpld_environment": {"CPLDRIX_MACHINE": str(self.machine(server))},
                "cpld_remote_dir": str(self.remote_dir(server)),
            }
            hosts[server].update((host_vars or {}).get(server, {}))
        inventory = {
            "cpld_servers": {
                "hosts": hosts,
                "vars": {
                    "ansible_connection": "local",
                    "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                    "cpld_platform": "posix",
                    "cpld_program": str(self.cpldrix),
                    "cpld_reboot_with": "command",
                    "cpld_reboot_command": [str(self.sim), "reboot"],
                    "cpld_boot_id_command": [str(self.sim), "boot-id"],
                },
            }
        }
        # JSON is YAML: Ansible's YAML inventory reads it.
        path.write_text(json.dumps(inventory, indent=1))

    def rollout(self, name, package, extra=None, options=(), host_vars=None):
        """Runs the example playbook; returns a Rollout (exit status, output, report rows and records)."""
        run = self.root / "runs" / name
        run.mkdir(parents=True)
        inventory = run / "hosts.yml"
        self.inventory(inventory, host_vars)
        variables = {
            "cpld_package_dir": str(package),
            "cpld_documents_dir": str(run / "documents"),
            "cpld_report_dir": str(run / "reports"),
        }
        variables.update(extra or {})
        env = dict(
            os.environ,
            ANSIBLE_CONFIG=str(self.ansible_dir / "ansible.cfg"),
            ANSIBLE_FORKS=str(FORKS),
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_LOCAL_TEMP=str(run / "ansible-local"),
            ANSIBLE_REMOTE_TEMP=str(run / "ansible-remote"),
        )
        started = time.monotonic()
        cpu_before = children_cpu()
        done = subprocess.run(
            ["ansible-playbook", "-i", str(inventory), str(self.ansible_dir / "cpld_rollout.yml"),
             "-e", json.dumps(variables), *options],
            env=env, capture_output=True, text=True, cwd=str(run))
        seconds = time.monotonic() - started
        cpu = children_cpu() - cpu_before
        output = done.stdout + done.stderr
        (run / "output.txt").write_text(output)
        print("%s: ansible-playbook exit %d after %.0f s, %.0f s of CPU (output in %s)"
              % (name, done.returncode, seconds, cpu, run / "output.txt"), flush=True)
        return Rollout(done.returncode, output, run)


class Rollout:
    """One run of the playbook: exit status, output, and the report it wrote."""

    def __init__(self, status, output, run):
        self.status = status
        self.output = output
        self.run = run
        reports = sorted((run / "reports").glob("cpld-report-*.md")) if (run / "reports").is_dir() else []
        self.report = reports[0] if len(reports) == 1 else None
        self.rows = parse_report(self.report.read_text()) if self.report else None
        records = self.report.with_suffix(".json") if self.report else None
        self.records = json.loads(records.read_text()) if records and records.exists() else None

    def record(self, server):
        for record in (self.records or {}).get("servers", []):
            if record.get("server") == server:
                return record
        return {}

def children_cpu():
    """CPU seconds (user and system) of the finished child processes so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def parse_report(text):
    """Rows of the report table, keyed by server, each a dict of the columns."""
    keys = ["server", "before", "outcome", "code", "message", "after", "duration"]
    rows = {}
    table = [line for line in text.splitlines() if line.startswith("|")]
    for line in table[2:]:
        cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        rows[cells[0]] = dict(zip(keys, cells))
    return rows


def document_version(path):
    """The installed version an inventory document reports, None without one."""
    if not path.exists():
        return None
    application = ElementTree.parse(path).getroot().find("Device/Application")
    return application.get("version") if application is not None else None


def recap(output):
    """PLAY RECAP counts per host."""
    counts = {}
    for m in re.finditer(r"(?m)^(\S+)\s+:\s+ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", output):
        counts[m.group(1)] = {"ok": int(m.group(2)), "changed": int(m.group(3)),
                              "unreachable": int(m.group(4)), "failed": int(m.group(5))}
    return counts


def check_table_on_output(f, name, rollout):
    if not f.check(rollout.report is not None, "%s: not one report written" % name):
        return
    table = "\n".join(line for line in rollout.report.read_text().splitlines() if line.startswith("|"))
    f.check(table and table in rollout.output, "%s: the report table is not on the play's output" % name)


def healthy(f, fleet):
    package = fleet.package("2.0.18")
    rollout = fleet.rollout("healthy", package)
    status, output, rows, run = rollout.status, rollout.output, rollout.rows, rollout.run
    f.equal(status, 0, "healthy: exit status")
    if not f.check(rows is not None, "healthy: no report"):
        return
    f.equal(sorted(rows), fleet.servers, "healthy: servers in the report")
    for server in fleet.servers:
        row = rows.get(server, {})
        f.equal((row.get("before"), row.get("outcome"), row.get("code"), row.get("after")),
                (FIRST_VERSION, "updated", "0", "2.0.18"), "healthy: %s" % server)
        f.check(row.get("message"), "healthy: %s has no message" % server)
        f.check(re.fullmatch(r"\d+\.\d", row.get("duration", "")), "healthy: %s duration %r" % (server, row.get("duration")))
        f.equal(fleet.controller_version(server), "2.0.18", "healthy: controller version of %s" % server)
        f.equal(fleet.staged_tasks(server), [], "healthy: tasks left on %s" % server)
        # Checked after its reboot: the inventory after the reboot was fetched.
        after = run / "documents" / server / "inventory-after.xml"
        f.equal(document_version(after), "2.0.18", "healthy: %s checked after its reboot" % server)
    # The canary is done before any other server starts.
    documents = run / "documents"
    canary_done = documents / "srv01" / "inventory-after.xml"
    others_start = [documents / s / "inventory-before.xml" for s in fleet.servers[1:]]
    if all(p.exists() for p in [canary_done] + others_start):
        f.check(canary_done.stat().st_mtime <= min(p.stat().st_mtime for p in others_start),
                "healthy: a batch started before the canary was done")
    # The playbook's default batches after the canary: 2, 5 and 10 servers,
    # then a quarter of them until every server is done (of 23: 5, then 1).
    after_canary = fleet.servers[1:]
    f.equal(batches(output), serial_batches(after_canary, [2, 5, 10, max(1, len(after_canary) // 4)]),
            "healthy: batches")
    n = len(fleet.servers)
    f.check("%d servers: %d updated, 0 current, 0 failed, 0 not reached" % (n, n) in output, "healthy: summary line missing")
    check_table_on_output(f, "healthy", rollout)
    return package, rollout


def serial_batches(servers, sizes):
    """The batches Ansible's serial list makes of `servers`: one per size, the last size repeated."""
    found = []
    while servers:
        size = sizes[min(len(found), len(sizes) - 1)]
        found.append(servers[:size])
        servers = servers[size:]
    return found


def batches(output):
    """The servers of each play of the batches, in order, from the play's output."""
    found = []
    for play in output.split("PLAY [CPLD update, batches]")[1:]:
        play = play.split("PLAY RECAP")[0]
        hosts = re.findall(r"(?m)^(?:ok|changed|skipping|fatal|failed): \[([^\]\s]+)", play)
        found.append(sorted(set(hosts)))
    return found


def subset(fleet, count):
    """The first count servers, and the --limit that names them."""
    servers = fleet.servers[:count]
    return servers, ["--limit", ",".join(servers)]


def rerun(f, fleet, package):
    servers, limit = subset(fleet, RERUN_SERVERS)
    rollout = fleet.rollout("re-run", package, options=limit)
    status, output, rows, run = rollout.status, rollout.output, rollout.rows, rollout.run
    f.equal(status, 0, "re-run: exit status")
    if not f.check(rows is not None, "re-run: no report"):
        return
    f.equal(sorted(rows), servers, "re-run: servers in the report")
    for server in servers:
        row = rows.get(server, {})
        f.equal((row.get("before"), row.get("outcome"), row.get("code"), row.get("after")),
                ("2.0.18", "current", "0", "2.0.18"), "re-run: %s" % server)
        f.check(not (run / "documents" / server / "execution.xml").exists(), "re-run: %s was staged again" % server)
    counts = recap(output)
    f.equal(sorted(counts), servers, "re-run: hosts in the recap")
    changed = {h: c["changed"] for h, c in counts.items() if c["changed"] or c["failed"]}
    f.equal(changed, {}, "re-run: hosts changed or failed")
    n = len(servers)
    f.check("%d servers: 0 updated, %d current, 0 failed, 0 not reached" % (n, n) in output, "re-run: summary line missing")


def faults(f, fleet):
    package = fleet.package("2.0.19")
    servers, limit = subset(fleet, FAULT_SERVERS)
    faults_here = [fault for fault in FAULTS if fault[0] in servers]
    for server, rules, _ in faults_here:
        fleet.scenario(server, rules)
    rollout = fleet.rollout(
        "faults", package, {"cpld_batches": FAULT_BATCHES, "cpld_max_fail_percentage": FAULT_BUDGET},
        options=limit)
    status, output, rows, run = rollout.status, rollout.output, rollout.rows, rollout.run
    # Failed servers make ansible-playbook exit 2; the budget was not exceeded.
    f.equal(status, 2, "faults: exit status")
    if not f.check(rows is not None, "faults: no report"):
        return
    faulty = {server: code for server, _, code in faults_here}
    messages = {}
    f.equal(sorted(rows), servers, "faults: servers in the report")
    for server in servers:
        row = rows.get(server, {})
        if server in faulty:
            # No version is read after a failed staging: none is reported.
            f.equal((row.get("before"), row.get("outcome"), row.get("code"), row.get("after")),
                    ("2.0.18", "failed", str(faulty[server]), ""), "faults: %s" % server)
            messages[server] = row.get("message")
            # Left as before: no new version, nothing staged, not rebooted.
            f.equal(fleet.controller_version(server), "2.0.18", "faults: controller version of %s" % server)
            f.equal(fleet.staged_tasks(server), [], "faults: tasks left on %s" % server)
            f.check(not (run / "documents" / server / "inventory-after.xml").exists(), "faults: %s was rebooted" % server)
        else:
            f.equal((row.get("before"), row.get("outcome"), row.get("code"), row.get("after")),
                    ("2.0.18", "updated", "0", "2.0.19"), "faults: %s" % server)
            f.equal(fleet.controller_version(server), "2.0.19", "faults: controller version of %s" % server)
    # The messages are the package's catalogue texts of the codes.
    catalogue = {}
    for entry in ElementTree.parse(package / "ErrorCodes.xml").getroot():
        catalogue[entry.get("CodeNo")] = entry.get("Discription")
    for server, code in faulty.items():
        f.equal(messages.get(server), catalogue.get(str(code)), "faults: message of %s" % server)
    f.equal(batches(output), serial_batches(servers[1:], FAULT_BATCHES), "faults: batches")
    counts = recap(output)
    f.equal(sorted(h for h, c in counts.items() if c["failed"]), sorted(faulty), "faults: failed hosts in the recap")
    n, k = len(servers), len(faulty)
    f.check("%d servers: %d updated, 0 current, %d failed, 0 not reached" % (n, n - k, k) in output, "faults: summary line missing")
    check_table_on_output(f, "faults", rollout)
    for server, _, _ in faults_here:
        fleet.clear_scenario(server)


def canary(f, fleet):
    package = fleet.package("2.0.20")
    fleet.scenario("srv01", "SecureKAVELUpdate completion 0xCC\n")
    before = {s: fleet.controller_version(s) for s in fleet.servers}
    rollout = fleet.rollout("canary", package)
    status, output, rows, run = rollout.status, rollout.output, rollout.rows, rollout.run
    f.check(status != 0, "canary: exit status 0 after a failed canary")
    if not f.check(rows is not None, "canary: no report"):
        return
    f.equal((rows.get("srv01", {}).get("outcome"), rows.get("srv01", {}).get("code")), ("failed", "24"), "canary: srv01")
    for server in fleet.servers[1:]:
        row = rows.get(server, {})
        f.equal((row.get("outcome"), row.get("before"), row.get("after")), ("not reached", "", ""), "canary: %s" % server)
        # Untouched: the new package never reached it, nor did any run.
        f.equal(fleet.remote_packages(server), ["2.0.18"], "canary: packages on %s" % server)
        f.check(not (run / "documents" / server).exists(), "canary: documents of %s" % server)
    f.equal({s: fleet.controller_version(s) for s in fleet.servers}, before, "canary: controller versions")
    f.check("PLAY [CPLD update, batches]" not in output, "canary: the batches started")
    n = len(fleet.servers)
    f.check("%d servers: 0 updated, 0 current, 1 failed, %d not reached" % (n, n - 1) in output, "canary: summary line missing")
    check_table_on_output(f, "canary", rollout)
    fleet.clear_scenario("srv01")


def rollout_runs(f, fleet):
    fleet.create()
    result = healthy(f, fleet)
    if result:
        package, rollout = result
        print(rollout.report.read_text(), flush=True)
        rerun(f, fleet, package)
        canary(f, fleet)
    else:
        f.check(False, "the healthy rollout did not run; later cases skipped")


def fault_runs(f, fleet):
    """The faults on a fleet of its own, at the version the healthy rollout leaves."""
    fleet.create("2.0.18")
    faults(f, fleet)


WEEK_SERVERS = 5


def nothing_changed(f, name, rollout, fleet, versions, tasks):
    """No task changed anything, and the controllers are as they were."""
    changed = {h: c for h, c in recap(rollout.output).items() if c["changed"]}
    f.equal(changed, {}, "%s: hosts changed" % name)
    f.equal({s: fleet.controller_version(s) for s in fleet.servers}, versions, "%s: controller versions" % name)
    f.equal({s: fleet.staged_tasks(s) for s in fleet.servers}, tasks, "%s: staged tasks" % name)


def states(rollout):
    return {server: row.get("outcome") for server, row in (rollout.rows or {}).items()}


def operator_week(f, root, sim, cpldrix, ansible_dir):
    """What an operator meets in the first week, on five servers of their own.

    s1, s2, s4 and s5 are at 2.0.17, s3 already has a newer 2.0.30. A check
    run on a fresh documents folder, a staging without reboots limited to the
    servers after s1 (s4's controller refusing the copy, which reaches the
    fleet-wide cap), a re-run of it, the rollout with reboots and
    maintenance hooks, after which s4 no longer answers, and an audit of the
    next package (--tags cpld_inventory).
    """
    fleet = Fleet(root, sim, cpldrix, ansible_dir, WEEK_SERVERS, prefix="s")
    fleet.create()
    fleet.run_sim("s3", "set", "cpld-version", "2.0.30")
    package = fleet.package("2.0.18")
    versions = {s: fleet.controller_version(s) for s in fleet.servers}
    no_tasks = {s: [] for s in fleet.servers}

    # Check mode on a fresh folder: the inventory runs for real, nothing else.
    check = fleet.rollout("week-check", package, options=["--check"])
    f.equal(check.status, 0, "week-check: exit status")
    f.check(check.report is not None and check.report.name.endswith("-check.md"), "week-check: report %s" % check.report)
    f.equal(states(check), {"s1": "would update", "s2": "would update", "s3": "newer installed",
                                           "s4": "would update", "s5": "would update"}, "week-check: outcomes")
    f.equal(check.record("s1").get("message"), "would update from 2.0.17 to 2.0.18", "week-check: message of s1")
    nothing_changed(f, "week-check", check, fleet, versions, no_tasks)
    f.equal({s: fleet.remote_packages(s) for s in fleet.servers}, {s: [] for s in fleet.servers},
            "week-check: packages on the servers")

    # Staging only, without s1 and one server a batch: s2 is the canary; s4
    # refuses the copy, which reaches the fleet-wide cap of one failure, so
    # s5's batch does not start.
    fleet.scenario("s4", "SecureKAVELUpdate completion 0xCC\n")
    stage = fleet.rollout("week-stage", package, {"cpld_reboot_allowed": False, "cpld_batches": [1],
                                                  "cpld_max_fail_percentage": 100, "cpld_max_failures": 1},
                          options=["--limit", "!s1"])
    f.equal(stage.status, 2, "week-stage: exit status")
    f.equal(states(stage), {"s2": "staged", "s3": "newer installed", "s4": "failed", "s5": "not reached"},
            "week-stage: outcomes")
    canary_play = stage.output.split("PLAY [CPLD update, batches]")[0]
    f.check(re.search(r"PLAY \[CPLD update, canary\](.|\n)*TASK \[cpld_update : Read the inventory\] \**\nok: \[s2\]\n\n",
                      canary_play), "week-stage: s2 was not the canary")
    f.equal((stage.record("s4").get("code"), stage.record("s4").get("version_after")), (24, ""), "week-stage: s4")
    f.check(stage.report and "Stopped: 1 failed or lost, the fleet-wide cap is 1" in stage.report.read_text(),
            "week-stage: the cap is not in the report")
    staged = {s: fleet.staged_tasks(s) for s in fleet.servers}
    f.check(staged["s2"] and not staged["s4"] and not staged["s5"], "week-stage: tasks %r" % staged)
    fleet.clear_scenario("s4")

    # Again: s2 waits for its reboot and is not staged twice; s4 and s5 are staged now.
    previous = staging_area(fleet.machine("s2") / "controller")
    again = fleet.rollout("week-again", package, {"cpld_reboot_allowed": False}, options=["--limit", "!s1"])
    f.equal(again.status, 0, "week-again: exit status")
    f.equal(states(again), {"s2": "pending reboot", "s3": "newer installed", "s4": "staged", "s5": "staged"},
            "week-again: outcomes")
    f.equal(staging_area(fleet.machine("s2") / "controller"), previous, "week-again: controller of s2 touched")
    f.check(not (again.run / "documents" / "s2" / "execution.xml").exists(), "week-again: s2 staged again")
    f.equal(sorted(h for h, c in recap(again.output).items() if c["changed"]), ["s4", "s5"], "week-again: hosts changed")

    # The rollout with reboots: the pending ones are rebooted and checked;
    # s4 does not answer after its reboot.
    down = root / "s4" / "down"
    lost = {"s4": {
        # The connection after the reboot: ssh to a closed port of this machine.
        "ansible_connection": "{{ 'ssh' if '%s' is exists else 'local' }}" % down,
        "ansible_host": "127.0.0.1",
        "ansible_port": 9,
        "cpld_reboot_command": ["sh", "-c", '"$0" reboot && touch "$1"', str(sim), str(down)],
    }}
    # Servers about to change are drained first and given back after.
    hooks = root / "hooks"
    hooks.mkdir()
    for name, line in (("drain.yml", "drained"), ("return.yml", "given back")):
        (hooks / name).write_text(json.dumps([{"name": "Maintenance: " + line, "ansible.builtin.lineinfile": {
            "path": "{{ cpld_environment.CPLDRIX_MACHINE | dirname }}/maintenance.log", "line": line, "create": True, "mode": "0644"}}]))
    final = fleet.rollout("week-final", package, {"cpld_reconnect_timeout": 3, "cpld_max_fail_percentage": 100,
                                                  "cpld_pre_tasks": str(hooks / "drain.yml"),
                                                  "cpld_post_tasks": str(hooks / "return.yml")},
                          host_vars=lost)
    f.equal(final.status, 2, "week-final: exit status")
    f.equal(states(final), {"s1": "updated", "s2": "updated", "s3": "newer installed",
                                           "s4": "unreachable", "s5": "updated"}, "week-final: outcomes")
    s4 = final.record("s4")
    f.equal((s4.get("version_before"), s4.get("version_after"), s4.get("step")), ("2.0.17", "", "rebooted"),
            "week-final: what is known of s4")
    f.check("rebooted" in (final.rows or {}).get("s4", {}).get("message", ""), "week-final: s4's message %r" % s4)
    for s in ("s1", "s2", "s5"):
        record = final.record(s)
        f.equal((record.get("state"), record.get("version_before"), record.get("version_after"), record.get("code")),
                ("updated", "2.0.17", "2.0.18", 0), "week-final: record of %s" % s)
        documents = record.get("documents", {})
        f.check(Path(documents.get("inventory-after.xml", "-")).is_file(), "week-final: documents of %s: %r" % (s, documents))
        f.check(isinstance(record.get("duration"), float), "week-final: duration of %s" % s)
        f.equal(fleet.controller_version(s), "2.0.18", "week-final: controller version of %s" % s)
    maintenance = {s: (root / s / "maintenance.log").read_text().split("\n")[:-1]
                   for s in fleet.servers if (root / s / "maintenance.log").exists()}
    # s3 is not changed, so not drained; s4 is lost after its reboot, so not given back.
    f.equal(maintenance, {"s1": ["drained", "given back"], "s2": ["drained", "given back"], "s4": ["drained"],
                          "s5": ["drained", "given back"]}, "week-final: maintenance")
    f.equal(final.record("s3").get("version_after"), "2.0.30", "week-final: s3 left at its version")
    f.equal(fleet.controller_version("s3"), "2.0.30", "week-final: controller version of s3")
    f.equal(sorted(r.get("server") for r in (final.records or {}).get("servers", [])), fleet.servers,
            "week-final: records")
    check_table_on_output(f, "week-final", final)

    # An audit of the next package: versions read, nothing else done.
    versions = {s: fleet.controller_version(s) for s in fleet.servers}
    tasks = {s: fleet.staged_tasks(s) for s in fleet.servers}
    audit = fleet.rollout("week-audit", fleet.package("2.0.19"), options=["--tags", "cpld_inventory"])
    f.equal(audit.status, 0, "week-audit: exit status")
    f.equal(states(audit), {"s1": "would update", "s2": "would update", "s3": "newer installed", "s4": "would update",
                            "s5": "would update"}, "week-audit: outcomes")
    nothing_changed(f, "week-audit", audit, fleet, versions, tasks)


def staging_area(controller):
    """What a staging writes on a controller: its partitions' files (the staged image, the copy of the
    installed one) and its tasks, each with its content."""
    return {str(p.relative_to(controller)): p.read_bytes()
            for part in ("partitions", "tasks") for p in sorted((controller / part).rglob("*")) if p.is_file()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpldrix", required=True, type=Path)
    parser.add_argument("--sim", required=True, type=Path)
    parser.add_argument("--ansible-dir", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    # Fewer servers for a quick look while changing the role; the suite runs twenty-four.
    parser.add_argument("--servers", type=int, default=SERVERS)
    # rollout: the runs over twenty-four servers; faults: the faults over seven of
    # their own; week: the operator's first week on five (the suite runs them
    # as three tests, side by side).
    parser.add_argument("--part", choices=["rollout", "faults", "week", "all"], default="all")
    args = parser.parse_args()
    for name in ("cpldrix", "sim", "ansible_dir", "work"):
        setattr(args, name, getattr(args, name).resolve())

    if shutil.which("ansible-playbook") is None:
        print("FAIL: ansible-playbook not found (scripts/setup installs Debian's ansible)")
        return 1
    started = time.monotonic()
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    f = Failures()
    if args.part in ("rollout", "all"):
        rollout_runs(f, Fleet(args.work, args.sim, args.cpldrix, args.ansible_dir, args.servers))
    if args.part in ("faults", "all"):
        fault_runs(f, Fleet(args.work / "faults", args.sim, args.cpldrix, args.ansible_dir, FAULT_SERVERS))
    if args.part in ("week", "all"):
        operator_week(f, args.work / "week", args.sim, args.cpldrix, args.ansible_dir)
    print("fleet test: %.0f s, %.0f s of CPU" % (time.monotonic() - started, children_cpu()))
    for item in f.items[:60]:
        print("FAIL: " + item)
    if len(f.items) > 60:
        print("... and %d more" % (len(f.items) - 60))
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
