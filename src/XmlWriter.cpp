#include "XmlWriter.h"

#include <string_view>

#include "CDebugLogger.h"
#include "DriverStatus.h"

// The texts below are read by the package's installer as they are: the
// spacing (two spaces after "<Device" in the inventory, the tab after
// "</SPStatus>") is part of the format. Values are escaped only where XML
// requires it, so a document of ordinary values keeps every byte it always
// had, and no value (a componentID from a hostile package.xml, a message of
// the catalogue) can close an attribute or an element and write markup of
// its own.

namespace {

// A character XML 1.0 cannot carry at all, not even as a reference: the C0
// controls other than tab, line feed and carriage return.
bool forbiddenInXml(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

constexpr std::string_view kReplacement = "&#xFFFD;";

// `value` as the text of an element: "&" and "<" as references, ">" where it
// would end "]]>", a carriage return as a reference (a reader would make it a
// line feed).
std::string escapedText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>' && i >= 2 && value.substr(i - 2, 2) == "]]") {
            out += "&gt;";
        } else if (c == '\r') {
            out += "&#13;";
        } else if (forbiddenInXml(static_cast<unsigned char>(c))) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

// `value` inside double quotes: as text, and the quotation mark, tab and
// line feed as references (a reader would end the value at the one and make
// the others spaces).
std::string escapedAttribute(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            default:
                out += escapedText(std::string_view(&c, 1));
                break;
        }
    }
    return out;
}

}  // namespace

XmlWriter::XmlWriter() : buffer_(std::ios::out), logger_(CDebugLogger::getInstance()) {}

std::string XmlWriter::statusText(int status) {
    return status == toCode(DriverStatus::kSuccess) ? "true" : "false";
}

void XmlWriter::writeDeclaration() {
    buffer_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

void XmlWriter::writeApplication(const ComponentInfo& info) {
    buffer_ << "<Application componentType=\"FRMW\" version=\"" << escapedAttribute(info.version)
            << "\" display=\"" << escapedAttribute(info.displayName)
            << " Firmware \"><SPStatus result=\"" << statusText(info.status) << "\"><Message id=\""
            << info.status << "\">" << escapedText(info.message)
            << "</Message></SPStatus>\t</Application></Device>";
}

void XmlWriter::writeRebootRequired() {
    buffer_ << "<RebootRequired>1</RebootRequired></SVMExecution>";
}

std::string XmlWriter::writeInventory(const ComponentInfo& info) {
    writeDeclaration();
    buffer_ << "<SVMInventory lang=\"en\"><Device  componentID=\""
            << escapedAttribute(info.componentId) << "\" display=\""
            << escapedAttribute(info.displayName) << "\">";
    writeApplication(info);
    buffer_ << "</SVMInventory>";
    return buffer_.str();
}

std::string XmlWriter::writeExecution(const ComponentInfo& info) {
    writeDeclaration();
    buffer_ << "<SVMExecution lang=\"en\"><Device componentID=\""
            << escapedAttribute(info.componentId) << "\" display=\""
            << escapedAttribute(info.displayName) << "\">";
    writeApplication(info);
    writeRebootRequired();
    return buffer_.str();
}
