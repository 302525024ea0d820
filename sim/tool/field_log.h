// The logs of a field run as a service engineer receives them: the storage
// log (VOSK_DBG.log) line by line, and the controller exchanges it records,
// read back into requests, attempts and answers. Both builds' logs are read
// alike (the Windows build ends its lines with CR LF). Shared by `replay`,
// which makes the controller answer as the logged one did, and `timeline`,
// which draws the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtool {

// One storage log entry: "[STAMP] : TAG:LINE: MESSAGE". A message that holds
// line ends (the request layer's dumps end in one; update.xml is logged
// whole) continues over the following lines, which carry no time stamp.
struct StorageEntry {
    std::size_t line = 0;  // where the entry starts in the file, from 1
    std::string stamp;     // "2026-12-11T18:02:07"
    int64_t seconds = 0;   // the stamp as seconds, for differences only
    std::string module;    // last part of the tag: "IPMIRequest"
    unsigned sourceLine = 0;
    std::string message;  // continuation lines joined with "\n"
    std::string text;     // the entry's first line as written, without its line end
};

// One answer the program received for a request.
struct LoggedAttempt {
    std::size_t line = 0;           // the response dump, or the "TAVIPMCommand ERROR" line
    bool transferred = true;        // false: TAVIPMCommand returned 0
    int32_t transport = 0;          // from the status name logged after the dump; 0 if none
    std::string transportName;      // "ESM_STATUS_CMD_TIMEOUT", empty for 0
    std::vector<uint8_t> response;  // the answered bytes from offset 32
};

// One request through TAVIPMCommand with the answers to its attempts.
struct LoggedExchange {
    std::size_t line = 0;  // the request dump
    std::string name;      // "GetPartitionInfo"; empty for the two plain commands
    std::vector<uint8_t> request;
    std::vector<LoggedAttempt> attempts;

    uint8_t command() const { return request.size() > 1 ? request[1] : 0; }
    uint8_t subCommand() const { return request.size() > 2 ? request[2] : 0; }
    // Completion code of the last attempt that carried an answer; nullopt if none.
    std::optional<uint8_t> completion() const;
};

struct FieldLogs {
    std::string storagePath;    // VOSK_DBG.log as found
    std::string componentPath;  // CPLDRIX.log beside it, empty when there is none
    std::vector<StorageEntry> storage;
    std::vector<std::string> component;  // lines without their line ends
    std::vector<LoggedExchange> exchanges;
};

// Reads LOGS: a folder holding VOSK_DBG.log (and CPLDRIX.log), or the storage
// log itself. False with *error a one-line reason when it is not a storage
// log (a foreign file, an empty one).
bool readFieldLogs(const std::string& where, FieldLogs* logs, std::string* error);

// Splits storage log text into entries; false at the first line that is
// neither an entry nor the continuation of one (*badLine says which).
bool parseStorageLog(const std::string& text, std::vector<StorageEntry>* entries,
                     std::size_t* badLine);

// The controller exchanges of the entries, in order. False with *error when a
// response has no request before it or the log ends inside an exchange's
// dump (a cut-off file).
bool collectExchanges(const std::vector<StorageEntry>& entries,
                      std::vector<LoggedExchange>* exchanges, std::string* error);

// The value of a transport status name ("ESM_STATUS_CMD_TIMEOUT" is 3).
std::optional<int32_t> transportStatusValue(const std::string& name);

// "0xc0 0xa2 0x03" and back; parse fails on anything else.
std::string dumpText(const std::vector<uint8_t>& bytes);
bool parseDump(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace simtool
