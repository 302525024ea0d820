#include "XmlFile.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <sstream>

#include "host/host.h"

namespace {

void ignoreParserMessage(void*, xmlErrorPtr) {}

}  // namespace

XmlDocument readXmlFile(const std::string& path) {
    host::FileStream file(path, host::OpenMode::kRead, host::TextMode::kBinary);
    if (!file.is_open()) {
        return nullptr;
    }
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;  // more than the parser takes in one piece
    }
    // Set before every parse: the parser's global clean-up resets it.
    xmlSetStructuredErrorFunc(nullptr, ignoreParserMessage);
    return XmlDocument(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), path.c_str(), nullptr, 0));
}

bool isElement(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::optional<std::string> attributeText(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}
