#include "XmlWriter.h"

#include "CDebugLogger.h"
#include "DriverStatus.h"

// The texts below are read by the package's installer as they are: values go
// in without escaping, and the spacing (two spaces after "<Device" in the
// inventory, the tab after "</SPStatus>") is part of the format.

XmlWriter::XmlWriter() : buffer_(std::ios::out), logger_(CDebugLogger::getInstance()) {}

std::string XmlWriter::statusText(int status) {
    return status == toCode(DriverStatus::kSuccess) ? "true" : "false";
}

void XmlWriter::writeDeclaration() {
    buffer_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

void XmlWriter::writeApplication(const ComponentInfo& info) {
    buffer_ << "<Application componentType=\"FRMW\" version=\"" << info.version << "\" display=\""
            << info.displayName << " Firmware \"><SPStatus result=\"" << statusText(info.status)
            << "\"><Message id=\"" << info.status << "\">" << info.message
            << "</Message></SPStatus>\t</Application></Device>";
}

void XmlWriter::writeRebootRequired() {
    buffer_ << "<RebootRequired>1</RebootRequired></SVMExecution>";
}

std::string XmlWriter::writeInventory(const ComponentInfo& info) {
    writeDeclaration();
    buffer_ << "<SVMInventory lang=\"en\"><Device  componentID=\"" << info.componentId
            << "\" display=\"" << info.displayName << "\">";
    writeApplication(info);
    buffer_ << "</SVMInventory>";
    return buffer_.str();
}

std::string XmlWriter::writeExecution(const ComponentInfo& info) {
    writeDeclaration();
    buffer_ << "<SVMExecution lang=\"en\"><Device componentID=\"" << info.componentId
            << "\" display=\"" << info.displayName << "\">";
    writeApplication(info);
    writeRebootRequired();
    return buffer_.str();
}
