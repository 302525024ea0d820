#!/usr/bin/env python3
"""The role's files on their own, without a fleet: ansible-lint, a syntax check
of the Windows tasks with the ansible.windows collection (Debian's ansible
package), and the command lines the role renders for Windows servers reached
over WinRM and over SSH with PowerShell, and for a POSIX server."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ANSIBLE_DIR = Path(__file__).resolve().parents[2] / "deploy" / "ansible"
ROLE = ANSIBLE_DIR / "roles" / "cpld_update"

PACKAGE_XML = """<?xml version="1.0" encoding="UTF-8"?>
<SoftwareComponent vendorVersion="2.0.18"><SupportedDevices>
<Device componentID="1234"/></SupportedDevices></SoftwareComponent>
"""


def run(argv, cwd, env=None):
    return subprocess.run(argv, cwd=str(cwd), env=dict(os.environ, ANSIBLE_NOCOLOR="1", **(env or {})),
                          capture_output=True, text=True)


class RoleFilesTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="cpld-role-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_lint_is_clean(self):
        done = run(["ansible-lint", "--nocolor"], ANSIBLE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("0 failure(s), 0 warning(s)", done.stdout + done.stderr)

    def test_windows_tasks_pass_the_syntax_check(self):
        # The role includes its platform's task files at run time, which a
        # syntax check does not follow: here they are imported outright.
        files = sorted((ROLE / "tasks" / "windows").glob("*.yml")) + [ROLE / "tasks" / "reboot" / "win_reboot.yml"]
        playbook = [{"name": "Windows tasks", "hosts": "all", "gather_facts": False,
                     "tasks": [{"name": "Tasks of %s" % f.name, "ansible.builtin.import_tasks": str(f)} for f in files]}]
        (self.work / "windows.yml").write_text(json.dumps(playbook))
        for target in (self.work / "windows.yml", ANSIBLE_DIR / "cpld_rollout.yml"):
            done = run(["ansible-playbook", "--syntax-check", "-i", "localhost,", str(target)], ANSIBLE_DIR)
            self.assertEqual(done.returncode, 0, "%s:\n%s%s" % (target.name, done.stdout, done.stderr))

    def test_command_lines_per_connection(self):
        package = self.work / "package"
        package.mkdir()
        (package / "package.xml").write_text(PACKAGE_XML)
        inventory = {"all": {"hosts": {
            "win-winrm": {"ansible_connection": "winrm"},
            "win-ssh": {"ansible_connection": "ssh", "ansible_shell_type": "powershell", "cpld_debug_logs": True},
            "linux": {"ansible_connection": "ssh"},
        }}}
        (self.work / "hosts.yml").write_text(json.dumps(inventory))
        playbook = [{"name": "Command lines", "hosts": "all", "gather_facts": False, "tasks": [
            {"name": "Show them", "ansible.builtin.include_role": {"name": "cpld_update", "tasks_from": "commands"}}]}]
        (self.work / "show.yml").write_text(json.dumps(playbook))
        done = run(["ansible-playbook", "-i", "hosts.yml", "show.yml", "-e", "cpld_package_dir=%s" % package],
                   self.work, {"ANSIBLE_STDOUT_CALLBACK": "json", "ANSIBLE_ROLES_PATH": str(ANSIBLE_DIR / "roles")})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        shown = {}
        for play in json.loads(done.stdout)["plays"]:
            for task in play["tasks"]:
                for host, result in task["hosts"].items():
                    for item in result.get("results", []):
                        shown.setdefault(host, []).append(item["msg"])
        folder = "C:\\ProgramData\\cpldrix\\packages\\2.0.18"
        exe = '"%s\\cpldrix.exe"' % folder
        self.assertEqual(shown["win-winrm"], [
            {"platform": "windows", "folder": "(a scratch folder with the package's tools)",
             "command": '"(a scratch folder with the package\'s tools)\\cpldrix.exe" -i -o=inventory-before.xml'},
            {"platform": "windows", "folder": folder, "command": exe + " -u -o=execution.xml"},
            {"platform": "windows", "folder": folder, "command": exe + " -i -o=inventory-after.xml"},
        ])
        self.assertEqual([m["command"] for m in shown["win-ssh"]][1:],
                         [exe + " -u -o=execution.xml -d", exe + " -i -o=inventory-after.xml -d"])
        self.assertEqual({m["platform"] for m in shown["win-ssh"]}, {"windows"})
        self.assertEqual(shown["linux"][1], {"platform": "posix", "folder": "/var/tmp/cpldrix-packages/2.0.18",
                                             "command": "cpldrix -u -o=execution.xml"})


if __name__ == "__main__":
    unittest.main()
