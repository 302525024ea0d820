// Builds the result documents (SVMInventory, SVMExecution) the package's
// installer reads. The text accumulates: each document operation returns
// everything written so far, so `-i -u` yields both documents in one text.
#pragma once

#include <sstream>
#include <string>

#include "ComponentInfo.h"

class CDebugLogger;

class XmlWriter {
  public:
    XmlWriter();

    std::string writeInventory(const ComponentInfo& info);
    std::string writeExecution(const ComponentInfo& info);

    static std::string statusText(int status);

  private:
    void writeDeclaration();
    void writeApplication(const ComponentInfo& info);
    void writeRebootRequired();

    std::ostringstream buffer_;
    CDebugLogger* logger_;
};
