#include "field_log.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace simtool {
namespace {

namespace fs = std::filesystem;

// Names of the transport statuses -1 to 22, as the request layer logs them;
// 0 and 20 carry an answer and have none.
const std::array<const char*, 24> kTransportNames = {
    "ESM_STATUS_CMD_UNSUCCESSFUL",    "",
    "ESM_STATUS_CMD_NOT_IMPLEMENTED", "ESM_STATUS_CMD_BAD",
    "ESM_STATUS_CMD_TIMEOUT",         "ESM_STATUS_CMD_CANCELLED",
    "ESM_STATUS_CMD_ABORT",           "ESM_STATUS_CMD_PENDING",
    "ESM_STATUS_CMD_NO_SUCH_DEVICE",  "ESM_STATUS_DEVICE_BUSY",
    "ESM_STATUS_CMD_DEVICE_BAD",      "ESM_STATUS_CMD_DEVICE_SPURIOUS_INTR",
    "ESM_STATUS_CMD_RESOURCE_LOCKED", "ESM_STATUS_CMD_INVALID_INDEX",
    "ESM_STATUS_CMD_ERROR",           "ESM_STATUS_CMD_DATA_NOT_READY",
    "ESM_STATUS_CMD_DATA_UNDERRUN",   "ESM_STATUS_CMD_DATA_OVERRUN",
    "ESM_STATUS_DEVICE_NOT_READY",    "ESM_STATUS_DEVICE_EMPTY",
    "ESM_STATUS_DEVICE_FULL",         "",
    "ESM_STATUS_PENDING_DOIO_QUEUE",  "ESM_STATUS_PENDING_BUSY_QUEUE",
};

const char* const kRequestMark = " IPMIRequest[";
const char* const kResponseMark = " IPMIResponse[";
const char* const kNoTransfer = "TAVIPMCommand ERROR";

std::string readWhole(const fs::path& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream text;
    if (*ok) {
        text << in.rdbuf();
    }
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

bool digits(const std::string& s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// "[YYYY-MM-DDTHH:MM:SS] : TAG:LINE: MESSAGE"
bool parseEntry(const std::string& text, StorageEntry* entry) {
    if (text.size() < 24 || text[0] != '[' || !digits(text, 1, 4) || text[5] != '-' ||
        !digits(text, 6, 2) || text[8] != '-' || !digits(text, 9, 2) || text[11] != 'T' ||
        !digits(text, 12, 2) || text[14] != ':' || !digits(text, 15, 2) || text[17] != ':' ||
        !digits(text, 18, 2) || text.compare(20, 4, "] : ") != 0) {
        return false;
    }
    entry->stamp = text.substr(1, 19);
    std::tm t{};
    t.tm_year = std::stoi(text.substr(1, 4)) - 1900;
    t.tm_mon = std::stoi(text.substr(6, 2)) - 1;
    t.tm_mday = std::stoi(text.substr(9, 2));
    t.tm_hour = std::stoi(text.substr(12, 2));
    t.tm_min = std::stoi(text.substr(15, 2));
    t.tm_sec = std::stoi(text.substr(18, 2));
    entry->seconds = static_cast<int64_t>(timegm(&t));
    // TAG:LINE: MESSAGE, the tag itself free of ':' (a relative source path).
    const std::size_t tagEnd = text.find(':', 24);
    if (tagEnd == std::string::npos) {
        return false;
    }
    const std::size_t lineEnd = text.find(": ", tagEnd + 1);
    if (lineEnd == std::string::npos || lineEnd == tagEnd + 1 ||
        !digits(text, tagEnd + 1, lineEnd - tagEnd - 1)) {
        return false;
    }
    const std::string tag = text.substr(24, tagEnd - 24);
    const std::size_t slash = tag.find_last_of("\\/");
    entry->module = slash == std::string::npos ? tag : tag.substr(slash + 1);
    entry->sourceLine = static_cast<unsigned>(std::stoul(text.substr(tagEnd + 1)));
    entry->message = text.substr(lineEnd + 2);
    return true;
}

// The bytes between "[" and "]" of a dump that starts at `mark` in `message`.
bool dumpAfter(const std::string& message, std::size_t mark, std::size_t markLength,
               std::vector<uint8_t>* bytes) {
    const std::size_t open = mark + markLength;
    const std::size_t close = message.find(']', open);
    return close != std::string::npos && parseDump(message.substr(open, close - open), bytes);
}

}  // namespace

std::optional<uint8_t> LoggedExchange::completion() const {
    for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
        if (it->transferred && it->response.size() >= 3) {
            return it->response[2];
        }
    }
    return std::nullopt;
}

std::optional<int32_t> transportStatusValue(const std::string& name) {
    for (std::size_t i = 0; i < kTransportNames.size(); ++i) {
        if (*kTransportNames[i] != '\0' && name == kTransportNames[i]) {
            return static_cast<int32_t>(i) - 1;
        }
    }
    return std::nullopt;
}

std::string dumpText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char piece[8];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, " 0x%02x", b);
        out += piece;
    }
    return out;
}

bool parseDump(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word.size() != 4 || word[0] != '0' || word[1] != 'x') {
            return false;
        }
        unsigned value = 0;
        if (std::sscanf(word.c_str() + 2, "%2x", &value) != 1 ||
            word.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

bool parseStorageLog(const std::string& text, std::vector<StorageEntry>* entries,
                     std::size_t* badLine) {
    entries->clear();
    const std::vector<std::string> lines = splitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        StorageEntry entry;
        if (parseEntry(lines[i], &entry)) {
            entry.line = i + 1;
            entry.text = lines[i];
            entries->push_back(std::move(entry));
        } else if (!entries->empty()) {
            entries->back().message += "\n" + lines[i];
        } else {
            *badLine = i + 1;
            return false;
        }
    }
    return true;
}

bool collectExchanges(const std::vector<StorageEntry>& entries,
                      std::vector<LoggedExchange>* exchanges, std::string* error) {
    exchanges->clear();
    for (const StorageEntry& entry : entries) {
        if (entry.module != "IPMIRequest") {
            continue;
        }
        const std::string& m = entry.message;
        if (std::size_t mark = m.find(kRequestMark); mark != std::string::npos) {
            LoggedExchange x;
            x.line = entry.line;
            x.name = m.substr(0, mark);
            if (x.name == " ") {
                x.name.clear();
            }
            if (!dumpAfter(m, mark, std::string(kRequestMark).size(), &x.request)) {
                *error = "line " + std::to_string(entry.line) + ": a request dump cut short";
                return false;
            }
            exchanges->push_back(std::move(x));
            continue;
        }
        const bool response = m.starts_with(kResponseMark);
        const bool noTransfer = m.starts_with(kNoTransfer);
        if (!response && !noTransfer) {
            // A transport status name belongs to the attempt logged just before.
            if (auto value = transportStatusValue(m);
                value && !exchanges->empty() && !exchanges->back().attempts.empty()) {
                exchanges->back().attempts.back().transport = *value;
                exchanges->back().attempts.back().transportName = m;
            }
            continue;
        }
        if (exchanges->empty()) {
            *error = "line " + std::to_string(entry.line) + ": an answer without a request";
            return false;
        }
        LoggedAttempt attempt;
        attempt.line = entry.line;
        attempt.transferred = response;
        if (response && !dumpAfter(m, 0, std::string(kResponseMark).size(), &attempt.response)) {
            *error = "line " + std::to_string(entry.line) + ": a response dump cut short";
            return false;
        }
        exchanges->back().attempts.push_back(std::move(attempt));
    }
    return true;
}

bool readFieldLogs(const std::string& where, FieldLogs* logs, std::string* error) {
    *logs = FieldLogs();
    std::error_code ec;
    fs::path storage = where;
    if (fs::is_directory(storage, ec)) {
        storage /= "VOSK_DBG.log";
    }
    bool ok = false;
    const std::string text = readWhole(storage, &ok);
    if (!ok) {
        *error = "cannot read " + storage.string();
        return false;
    }
    logs->storagePath = storage.string();
    std::size_t bad = 0;
    if (text.empty() || !parseStorageLog(text, &logs->storage, &bad)) {
        *error = storage.string() + " is not a storage log" +
                 (text.empty() ? std::string(" (empty)")
                               : " (line " + std::to_string(bad) + " is not a log line)");
        return false;
    }
    if (!collectExchanges(logs->storage, &logs->exchanges, error)) {
        *error = storage.string() + ", " + *error;
        return false;
    }
    const fs::path component = storage.parent_path() / "CPLDRIX.log";
    if (fs::is_regular_file(component, ec)) {
        logs->componentPath = component.string();
        logs->component = splitLines(readWhole(component, &ok));
    }
    return true;
}

}  // namespace simtool
