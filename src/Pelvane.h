// The CPLD component driver: owns the record and the document writer for one
// run and answers -i (inventory) and -u (update) with a result document.
#pragma once

#include <string>

#include "ComponentInfo.h"
#include "XmlWriter.h"

class CDebugLogger;

class Pelvane {
public:
    Pelvane();
    ~Pelvane();
    Pelvane(const Pelvane&) = delete;
    Pelvane& operator=(const Pelvane&) = delete;

    std::string inventory();
    std::string update();

private:
    bool ready;
    XmlWriter writer;
    ComponentInfo record;
    CDebugLogger* logger;
};
