#!/usr/bin/env python3
"""The role's reading of cpldrix documents and package.xml (filter_plugins)."""

import importlib.util
import sys
import unittest
from pathlib import Path

PLUGIN = (Path(__file__).resolve().parents[2] / "deploy" / "ansible" / "roles" / "cpld_update"
          / "filter_plugins" / "cpld_documents.py")
plugin_spec = importlib.util.spec_from_file_location("cpld_documents", PLUGIN)
documents = importlib.util.module_from_spec(plugin_spec)
plugin_spec.loader.exec_module(documents)

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'


def inventory(version="2.0.17", result="true", code="0", message="done"):
    return (DECLARATION + '<SVMInventory lang="en"><Device  componentID="1234" display="CPLD">'
            '<Application componentType="FRMW" version="%s" display="CPLD Firmware ">'
            '<SPStatus result="%s"><Message id="%s">%s</Message></SPStatus>\t</Application>'
            '</Device></SVMInventory>' % (version, result, code, message))


def execution(result="true", code="0", message="done", reboot="1"):
    return (DECLARATION + '<SVMExecution lang="en"><Device componentID="1234" display="CPLD">'
            '<Application componentType="FRMW" version="2.0.17" display="CPLD Firmware ">'
            '<SPStatus result="%s"><Message id="%s">%s</Message></SPStatus>\t</Application>'
            '</Device><RebootRequired>%s</RebootRequired></SVMExecution>' % (result, code, message, reboot))


class DocumentTest(unittest.TestCase):
    def test_read(self):
        cases = [
            (inventory(), {"document": "SVMInventory", "version": "2.0.17", "succeeded": True,
                           "code": 0, "message": "done", "reboot_required": None}),
            (inventory(version="", result="false", code="15", message="no answer"),
             {"version": "", "succeeded": False, "code": 15, "message": "no answer"}),
            (execution(), {"document": "SVMExecution", "succeeded": True, "reboot_required": True}),
            (execution(result="false", code="24", message="copy failed"),
             {"succeeded": False, "code": 24, "reboot_required": True}),
            (execution(reboot="0"), {"reboot_required": False}),
            # result and code disagree: not a success
            (inventory(result="true", code="9"), {"succeeded": False, "code": 9}),
            (inventory(result="false", code="0"), {"succeeded": False, "code": 0}),
            # an empty message element
            (inventory(message=""), {"message": ""}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                read = documents.cpld_document(text)
                self.assertEqual({k: read[k] for k in expected}, expected)
                self.assertEqual(read["component_id"], "1234")

    def test_refused(self):
        cases = [
            ("", "empty"),
            # the program does not escape its texts: such a document is unreadable
            (inventory(message="Tom & Jerry"), "not well-formed"),
            (inventory(message="a < b"), "not well-formed"),
            (inventory() + inventory(), "not well-formed"),  # -i and -u in one run
            (DECLARATION + "<ErrorCodes/>", "root element"),
            (inventory().replace("<SPStatus", "<Status").replace("</SPStatus>", "</Status>"), "no SPStatus"),
            (inventory(code="x"), "not a number"),
            (inventory(result="yes"), "SPStatus result"),
            (execution().replace("<RebootRequired>1</RebootRequired>", ""), "no RebootRequired"),
        ]
        for text, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(documents.AnsibleFilterError) as caught:
                    documents.cpld_document(text)
                self.assertIn(reason, str(caught.exception))

    def test_package(self):
        package = ('<?xml version="1.0"?>\n<SoftwareComponent vendorVersion="2.0.18">\n'
                   '  <SupportedDevices>\n    <Device componentID="1234"/>\n  </SupportedDevices>\n'
                   '</SoftwareComponent>\n')
        self.assertEqual(documents.cpld_package(package), {"component_id": "1234", "version": "2.0.18"})
        for text, reason in [
            (package.replace(' vendorVersion="2.0.18"', ""), "no vendorVersion"),
            (package.replace(' componentID="1234"', ""), "no componentID"),
            (package.replace("SoftwareComponent", "Package"), "root element"),
            (package.replace("</SoftwareComponent>", ""), "not well-formed"),
        ]:
            with self.subTest(reason=reason):
                with self.assertRaises(documents.AnsibleFilterError) as caught:
                    documents.cpld_package(text)
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    sys.exit(unittest.main())
