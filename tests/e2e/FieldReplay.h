// A field run's logs replayed on a fresh simulated machine: the logs as a
// service engineer receives them, cpldrix-sim replay, and the same update run
// again against the replayed controller.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRun.h"

// The logs of the run in `w` (VOSK_DBG.log, CPLDRIX.log) copied to a folder
// of their own, as they arrive from the field.
std::filesystem::path collectLogs(const Workspace& w, const std::string& folder = "field-logs");

// A fresh machine for a replay by `build`: a healthy controller with the
// installed CPLD version of the update cases, the package of `original`
// (its files before the run; from another build, all but the access
// library's installer, which is the replaying build's own).
void prepareReplay(const Workspace& replay, const Workspace& original);

// Replays the run of `original` (its document `run`, its requests as the
// controller logged them) with `build` and expects the same document and the
// same request sequence, and the report to say the whole log was followed.
// Logs without controller requests are refused by the replay with one line.
void expectReplayReproduces(const Workspace& original, const RunResult& run, Build build,
                            const std::vector<std::pair<std::string, std::string>>& sent);
