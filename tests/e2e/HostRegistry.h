// The registry a run may change, seen alike on the simulated machine
// (cpldrix-sim reg) and in the Wine prefix (reg.exe): prepared before a run,
// snapshot as text, compared afterwards.
#pragma once

#include <string>
#include <vector>

#include "ProgramRun.h"

// The version record of the access library's installer.
inline constexpr const char* kKoraKey =
    "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion";

// Runs reg.exe commands in the case's registry: cpldrix-sim's on the
// simulated machine, Wine's in the case's prefix (all in one cmd there).
RunResult reg(const Workspace& w, const std::vector<std::vector<std::string>>& commands,
              const std::string& label);

// Everything the run may change in the registry, as text.
std::string registrySnapshot(const Workspace& w);

// The reg add commands of the preparations below: the keys the guards use and
// the auto-play handler, with none, some or every value the guards save and
// restore.
enum class RegistryValues { kNone, kSome, kEvery };
std::vector<std::vector<std::string>> registryPreparation(RegistryValues values);

// The keys the guards use, as a Windows machine has them, with the auto-play
// handler; `values` adds every value the guards save and restore. The
// snapshot afterwards is kept for expectRegistryAsBefore.
void prepareRegistry(const Workspace& w, bool values);

// As prepareRegistry, with some of those values present and the others absent.
void prepareRegistryWithSomeValues(const Workspace& w);

void expectRegistryAsBefore(const Workspace& w);
