// Turns the command line into option bits and the -o file name.
#pragma once

#include <map>
#include <string>

enum Option {
    OPT_HELP = 1,
    OPT_INVENTORY = 2,
    OPT_UPDATE = 4,
    OPT_DEBUG = 8,
    OPT_OUTPUT = 16,
};

class CCmdLineParser {
  public:
    CCmdLineParser();

    // Each argument is key or key=value; unknown keys are ignored. Returns 0.
    int parse(int argc, const char* const* argv);

    int getFlags() const { return flags_; }
    std::string getOutFileName() const { return outFileName_; }

  private:
    std::map<std::string, int> options_;
    int flags_ = 0;
    std::string outFileName_;
};
