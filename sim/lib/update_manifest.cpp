/*
 * Reads an update.xml held in memory with libxml2 into ManifestEntry values, in document order.
 * readManifest requires the KAVEL_Update root and allows only File elements beneath it, apart from
 * whitespace. readEntry checks each File's numeric order attribute and its child elements, and
 * maps Mode through the shared modes table. It then uses needsOf to demand exactly the path fields
 * that mode carries. The first fault ends parsing with a message naming the entry, counted from 1.
 */
#include "update_manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <map>
#include <memory>

namespace tavisim {
namespace {

// Deleter for unique_ptr, so the parsed document is freed on every return from readManifest.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// xmlNodeGetContent returns a copy the caller frees; a null result becomes an empty string.
std::string contentOf(const xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

// Whitespace-only text nodes are the indentation between elements, which both loops skip.
bool blank(const xmlNode* node) {
    std::string text = contentOf(node);
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// One table serves both for parsing a Mode and for modeName's reverse lookup.
const std::map<std::string, EntryMode>& modes() {
    static const std::map<std::string, EntryMode> table = {
        {"filecopy", EntryMode::FileCopy},     {"fileappend", EntryMode::FileAppend},
        {"filemove", EntryMode::FileMove},     {"dirmove", EntryMode::DirMove},
        {"filedelete", EntryMode::FileDelete}, {"dirdelete", EntryMode::DirDelete},
        {"dirmake", EntryMode::DirMake},       {"ssib", EntryMode::Ssib},
    };
    return table;
}

// What each mode must carry: Source, SourceKAVEL, Destination.
struct Needs {
    bool source, sourceKavel, destination;
};

Needs needsOf(EntryMode mode) {
    switch (mode) {
        case EntryMode::FileCopy:
        case EntryMode::FileAppend:
            return {true, false, true};
        case EntryMode::FileMove:
        case EntryMode::DirMove:
            return {false, true, true};
        case EntryMode::Ssib:
            return {true, false, false};
        // FileDelete, DirDelete and DirMake carry only a Destination.
        default:
            return {false, false, true};
    }
}

std::optional<ManifestEntry> readEntry(const xmlNode* file, int index, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "entry " + std::to_string(index) + ": " + why;
        return std::nullopt;
    };
    ManifestEntry entry;
    xmlChar* order = xmlGetProp(file, reinterpret_cast<const xmlChar*>("order"));
    entry.order = order ? reinterpret_cast<const char*>(order) : "";
    xmlFree(order);
    // The order is kept as written, so "007" passes with its zeros, while "-1" or "1.5" is
    // refused.
    if (entry.order.empty() || entry.order.find_first_not_of("0123456789") != std::string::npos) {
        return refuse("order attribute missing or not a number");
    }
    std::map<std::string, std::string> fields;
    for (const xmlNode* child = file->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && blank(child)) {
            continue;
        }
        if (child->type != XML_ELEMENT_NODE) {
            return refuse("unexpected content");
        }
        std::string name = reinterpret_cast<const char*>(child->name);
        if (name != "Hash" && name != "Source" && name != "SourceKAVEL" && name != "Destination" &&
            name != "Mode" && name != "Algorithm") {
            return refuse("unknown element <" + name + ">");
        }
        // emplace does not overwrite, so a second <Source> is refused rather than replacing the
        // first.
        if (!fields.emplace(name, contentOf(child)).second) {
            return refuse("<" + name + "> given twice");
        }
    }
    // operator[] yields "" for a missing <Mode>; no mode name matches it, so it is reported as
    // unsupported mode ''.
    auto mode = modes().find(fields["Mode"]);
    if (mode == modes().end()) {
        return refuse("unsupported mode '" + fields["Mode"] + "'");
    }
    entry.mode = mode->second;
    entry.hash = fields["Hash"];
    entry.algorithm = fields["Algorithm"];
    Needs needs = needsOf(entry.mode);
    // An empty element counts as absent. A field must be present exactly when the mode needs it,
    // so a missing required path and an extra one both fail: a filemove with <Source> is refused,
    // and so is a dirmake without <Destination>.
    auto take = [&](const char* name, bool needed, std::string* into) {
        auto it = fields.find(name);
        bool present = it != fields.end() && !it->second.empty();
        if (present != needed) {
            return false;
        }
        if (present) {
            *into = it->second;
        }
        return true;
    };
    if (!take("Source", needs.source, &entry.source) ||
        !take("SourceKAVEL", needs.sourceKavel, &entry.sourceKavel) ||
        !take("Destination", needs.destination, &entry.destination)) {
        return refuse("paths do not fit mode " + modeName(entry.mode));
    }
    return entry;
}

}  // namespace

// Searches the modes table for the value and returns "?" for a value the table lacks.
std::string modeName(EntryMode mode) {
    for (const auto& [name, value] : modes()) {
        if (value == mode) {
            return name;
        }
    }
    return "?";
}

std::optional<std::vector<ManifestEntry>> readManifest(const std::string& bytes,
                                                       std::string* error) {
    // XML_PARSE_NONET keeps libxml2 from fetching resources over the network, and the other two
    // flags stop it printing its own errors and warnings.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "update.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        *error = "update.xml is not well-formed";
        return std::nullopt;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !named(root, "KAVEL_Update")) {
        *error = "update.xml has no KAVEL_Update root";
        return std::nullopt;
    }
    std::vector<ManifestEntry> entries;
    int index = 0;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && blank(child)) {
            continue;
        }
        // Comments and processing instructions are refused here, as are foreign elements.
        if (child->type != XML_ELEMENT_NODE || !named(child, "File")) {
            *error = "update.xml holds something other than File entries";
            return std::nullopt;
        }
        auto entry = readEntry(child, ++index, error);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace tavisim
