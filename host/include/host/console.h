// Standard output and standard error.
#pragma once

#include <ostream>

namespace host {

class Console {
  public:
    virtual ~Console() = default;

    virtual std::ostream& standardOutput() = 0;
    virtual std::ostream& standardError() = 0;
};

}  // namespace host
