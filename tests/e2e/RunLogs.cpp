/*
 * Reads a run's log files as text whose every line ends in "\n", whether the build wrote LF or CR
 * LF.
 */
#include "RunLogs.h"

#include <sstream>

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline splits only at "\n", so "a\r\nb" first yields "a\r"; dropping that CR gives
        // {"a", "b"}.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
    }
    return out;
}

std::string logFile(const Workspace& w, const std::string& name) {
    std::string text;
    for (const std::string& line : lines(w.readFile(name))) {
        // A last line with no line end of its own gets one here too.
        text += line + "\n";
    }
    return text;
}

std::string componentLog(const Workspace& w) {
    return logFile(w, "CPLDRIX.log");
}
