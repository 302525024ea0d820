// The CPLD component driver: owns the record and the document writer for one
// run and answers -i (inventory) and -u (update) with a result document.
#pragma once

#include <memory>
#include <string>

#include "ComponentInfo.h"
#include "XmlWriter.h"

class CDebugLogger;
class secureKavel;

class Pelvane {
  public:
    Pelvane();
    ~Pelvane();
    Pelvane(const Pelvane&) = delete;
    Pelvane& operator=(const Pelvane&) = delete;

    std::string inventory();
    std::string update();

    // Reads the component identifier from `fileName` in the current
    // directory: 0, or 58 when the file is unusable.
    int getCompInfoFromFile(const std::string& fileName);
    // Asks the controller for the installed CPLD version through the access
    // library: 0, or 15 when it cannot be had.
    int getCPLDVersion();
    // The text of "ErrorCodes.xml" for `code`, or a fixed text saying why
    // there is none.
    std::string getErrorMessage(int code);
    // Stages the package's CPLD image on the controller: 0, or the code of
    // the step that failed.
    int updateFirmware();

    const ComponentInfo& componentInfo() const { return record; }

  private:
    bool ready;  // the storage session is usable for an update
    std::unique_ptr<secureKavel> session;
    XmlWriter writer;
    ComponentInfo record;
    CDebugLogger* logger;
};
