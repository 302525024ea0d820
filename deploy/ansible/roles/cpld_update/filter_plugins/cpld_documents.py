# Reads the documents of cpldrix (SVMInventory, SVMExecution) and the package
# description package.xml as XML, for the cpld_update role.
#
#   "{{ text | cpld_document }}"  -> {document, component_id, version, succeeded,
#                                    code, message, reboot_required}
#   "{{ text | cpld_package }}"   -> {component_id, version}
#
# A text that is not well-formed, or whose structure is not the expected one,
# raises an error naming what is wrong: the role turns that into a failed
# server, never into a guess.

from __future__ import annotations

import xml.etree.ElementTree as ElementTree

try:
    from ansible.errors import AnsibleFilterError
except ImportError:  # read outside Ansible (the suite's document checks)
    AnsibleFilterError = ValueError

DOCUMENTS = ("SVMInventory", "SVMExecution")


def _parse(text, what):
    if not isinstance(text, str) or not text.strip():
        raise AnsibleFilterError("%s: empty document" % what)
    # The program writes its values without escaping: a message holding "&"
    # or "<" makes the document unreadable, and is reported as such.
    try:
        return ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as e:
        raise AnsibleFilterError("%s: not well-formed XML (%s)" % (what, e))


def _child(parent, name, what):
    node = parent.find(name)
    if node is None:
        raise AnsibleFilterError("%s: no %s in %s" % (what, name, parent.tag))
    return node


def cpld_document(text):
    """One result document of cpldrix -i or -u."""
    root = _parse(text, "cpldrix document")
    if root.tag not in DOCUMENTS:
        raise AnsibleFilterError(
            "cpldrix document: root element %s, expected %s" % (root.tag, " or ".join(DOCUMENTS))
        )
    what = root.tag
    device = _child(root, "Device", what)
    application = _child(device, "Application", what)
    status = _child(application, "SPStatus", what)
    message = _child(status, "Message", what)
    result = status.get("result")
    if result not in ("true", "false"):
        raise AnsibleFilterError("%s: SPStatus result %r" % (what, result))
    try:
        code = int(message.get("id", ""))
    except ValueError:
        raise AnsibleFilterError("%s: Message id %r is not a number" % (what, message.get("id")))
    reboot_required = None
    if root.tag == "SVMExecution":
        reboot = _child(root, "RebootRequired", what)
        reboot_required = (reboot.text or "").strip() == "1"
    return {
        "document": root.tag,
        "component_id": device.get("componentID", ""),
        "version": application.get("version", ""),
        # Both say the same in a sound document; a document where they
        # disagree is not taken as a success.
        "succeeded": result == "true" and code == 0,
        "code": code,
        "message": message.text or "",
        "reboot_required": reboot_required,
    }


def cpld_package(text):
    """The identity and image version of an update package (package.xml)."""
    root = _parse(text, "package.xml")
    if root.tag != "SoftwareComponent":
        raise AnsibleFilterError("package.xml: root element %s, expected SoftwareComponent" % root.tag)
    version = root.get("vendorVersion", "")
    if not version:
        raise AnsibleFilterError("package.xml: no vendorVersion")
    device = root.find("SupportedDevices/Device")
    component_id = device.get("componentID", "") if device is not None else ""
    if not component_id:
        raise AnsibleFilterError("package.xml: no componentID in SupportedDevices/Device")
    return {"component_id": component_id, "version": version}


class FilterModule(object):
    def filters(self):
        return {"cpld_document": cpld_document, "cpld_package": cpld_package}
