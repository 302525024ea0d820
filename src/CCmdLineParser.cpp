/*
 * Turns arguments into option bits ORed into the flags, upper and lower case alike; only -o keeps
 * a value, the file name.
 */
#include "CCmdLineParser.h"

CCmdLineParser::CCmdLineParser()
    : options_{
          {"-h", OPT_HELP},      {"-H", OPT_HELP},   {"-?", OPT_HELP},   {"-i", OPT_INVENTORY},
          {"-I", OPT_INVENTORY}, {"-u", OPT_UPDATE}, {"-U", OPT_UPDATE}, {"-d", OPT_DEBUG},
          {"-D", OPT_DEBUG},     {"-o", OPT_OUTPUT}, {"-O", OPT_OUTPUT},
      } {}

int CCmdLineParser::parse(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        std::string value;
        // "-o=out.xml" splits at the first '=' into key "-o" and value "out.xml"; a bare "-o"
        // leaves the name empty, and a later -o replaces an earlier name.
        if (size_t eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.erase(eq);
        }
        auto it = options_.find(key);
        int bit = it == options_.end() ? 0 : it->second;
        flags_ |= bit;
        if (bit == OPT_OUTPUT) {
            outFileName_ = value;
        }
    }
    return 0;
}
