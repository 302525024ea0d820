// XML input files ("package.xml", "ErrorCodes.xml") read through the host
// seam and parsed by libxml2 with its default settings.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// Owns a parsed document, so that every way out of a reader releases it.
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// The parsed file, or null when it cannot be opened or is not well-formed.
// libxml2's own diagnostics are not printed: the callers report the failure
// in their log lines and result codes.
[[nodiscard]] XmlDocument readXmlFile(const std::string& path);

// Whether `node` is an element called `name`.
bool isElement(const xmlNode* node, const char* name);

// The text of attribute `name` of `node`; nullopt when it is absent.
std::optional<std::string> attributeText(xmlNode* node, const char* name);
