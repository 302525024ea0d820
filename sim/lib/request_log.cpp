/*
 * Formats each request and answer as one tab-separated line and appends it to the log file. The
 * file is opened again for every line in append mode, so lines from earlier processes stay and
 * each new line goes at the end.
 */
#include "request_log.h"

#include <cstdio>
#include <fstream>

namespace tavisim {

std::string hexBytes(const uint8_t* bytes, size_t count) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        // A space goes before every byte but the first, so the bytes 0x0a and 0xff give "0a ff",
        // with no space at either end.
        if (i) {
            out += ' ';
        }
        out += two;
    }
    return out;
}

void RequestLog::request(uint64_t sequence, const std::string& name,
                         const std::string& bytes) const {
    append(std::to_string(sequence) + "\t>\t" + name + "\t" + bytes);
}

void RequestLog::answer(uint64_t sequence, const std::string& outcome, const std::string& bytes,
                        const std::string& note) const {
    append(std::to_string(sequence) + "\t<\t" + outcome + "\t" + bytes + "\t" + note);
}

void RequestLog::append(const std::string& line) const {
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line << '\n';
}

}  // namespace tavisim
