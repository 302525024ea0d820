// The message of the result document: the text "ErrorCodes.xml" holds for a
// status code, or a fixed text saying why the catalogue could not give one.
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "CDebugLogger.h"
#include "Pelvane.h"
#include "XmlFile.h"
#include "host/host.h"

namespace {

const char* const kTag = "..\\..\\src\\Pelvane";
const char* const kCatalogue = "ErrorCodes.xml";

}  // namespace

std::string Pelvane::getErrorMessage(int code) {
    const std::string key = std::to_string(code);
    if (code < 0) {
        const std::string text = "Internal Error. Code: " + key;
        logger->logMessage(kTag, __LINE__, text);
        return text;
    }

    std::vector<char> directory(1024, '\0');
    host::get().GetCurrentDirectoryA(static_cast<host::Dword>(directory.size()), directory.data());
    if (directory[0] == '\0') {
        logger->logMessage(kTag, __LINE__, "Could not get current working directory");
        return "Could not get CWD";
    }
    const std::string path = std::string(directory.data()) + "\\" + kCatalogue;

    // Released on every way out, not only after a successful look-up.
    XmlDocument document = readXmlFile(path);
    if (!document) {
        logger->logMessage(kTag, __LINE__, "Could not Parse Error Messages File");
        return "Error Messages File not found";
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr) {
        logger->logMessage(kTag, __LINE__, "Empty Error Messages file");
        return "Error Messages File is Empty";
    }
    if (!isElement(root, "ErrorCodes")) {
        logger->logMessage(kTag, __LINE__, "Malformed XML in Error Messages File");
        return "Malformed XML in Error Messages File";
    }

    // Codes are compared as text: "058" or " 58 " is not 58.
    std::string message;
    for (xmlNode* entry = root->children; entry != nullptr; entry = entry->next) {
        if (!isElement(entry, "ErrorCode") || attributeText(entry, "CodeNo") != key) {
            continue;
        }
        logger->logMessage(kTag, __LINE__, "Error Message found");
        message = attributeText(entry, "Discription").value_or("");
        break;
    }
    if (message.empty()) {
        logger->logMessage(kTag, __LINE__, "Unknown Error Code");
        return "Unknown Error Code";
    }
    document.reset();
    xmlCleanupParser();
    return message;
}
