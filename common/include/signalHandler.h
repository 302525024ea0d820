// Makes the process ignore the console interrupt (Ctrl+C), so that a copy to
// the controller's storage is never cut off half-way by it. The disposition
// stays for the rest of the process.
#pragma once

class CSignalHandler {
  public:
    // True when the interrupt is ignored from now on.
    bool setupSignalHandlers();
};
