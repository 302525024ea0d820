// A test machine with the controller simulator behind it: the machine's
// controller is created with cpldrix-sim's commands, the package folder holds an update
// package whose installer puts the simulator library into the system
// directory, and the storage library starts with a context of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "FreshStorageContext.h"
#include "SimRegistry.h"
#include "TestMachine.h"
#include "VoskLog.h"
#include "in_process.h"

class ControllerMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulator, loaded into this process, finds its controller here.
        ::setenv("CPLDRIX_MACHINE", machine.machine().directory().c_str(), 1);
        ASSERT_EQ(sim({"init"}), 0);
    }

    void TearDown() override {
        closeVoskLog();
        ::unsetenv("CPLDRIX_MACHINE");
    }

    // Prepares the machine with cpldrix-sim's command `args` (its name first),
    // run in this process (sim/tool/in_process.h); the output goes to sim.out.
    int sim(const simtool::Args& args) {
        const simtool::Outcome outcome =
            simtool::runInProcess(machine.machine().directory(), machine.root().string(), args);
        std::ofstream(machine.root() / "sim.out", std::ios::app)
            << outcome.standardOutput << outcome.standardError;
        return outcome.exitStatus;
    }

    // An update package for component `componentId`, optionally with another
    // build of the simulator library as the one to install.
    void writePackage(const std::string& componentId = "1234",
                      const std::string& library = CPLDRIX_SIM_LIBRARY) {
        ASSERT_EQ(sim({"package", machine.packageDir().string(), "--component-id", componentId,
                       "--library", library}),
                  0);
    }

    // reg.exe add commands ({"add", KEY, "/f"}, or with /v NAME /t TYPE /d
    // DATA) on the machine's registry, written by this process as
    // cpldrix-sim reg add writes them (SimRegistry.h): no process each.
    void addToRegistry(const std::vector<std::vector<std::string>>& commands) {
        ASSERT_TRUE(simregistry::addToRegistry(machine.machine().registryFile(), commands));
    }

    // A Windows machine with the keys the session's registry guards change
    // and put back, none of their values, and the record of an earlier
    // install of the access library (an empty key).
    void addGuardedKeys() {
        const char* keys[] = {
            "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
            "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
            "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
            "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Windows",
            "HKLM\\SOFTWARE\\Ostrel Computer Corporation\\OstrelKORA\\CurrentVersion",
        };
        std::vector<std::vector<std::string>> commands;
        for (const char* key : keys) {
            commands.push_back({"add", key, "/f"});
        }
        addToRegistry(commands);
    }

    void scenario(const std::string& rules) {
        std::filesystem::path file = machine.root() / "scenario.txt";
        std::ofstream(file) << rules;
        ASSERT_EQ(sim({"scenario", file.string()}), 0);
    }

    // Switches the storage log on for the next session.
    void storageLogOn() { machine.writeFile("voskdebuglog", ""); }
    std::string storageLog() const { return machine.readFile("VOSK_DBG.log"); }

    std::string registryText() { return fileText(machine.machine().registryFile()); }
    std::string processesLog() { return fileText(machine.machine().path("processes.log")); }
    bool libraryInstalled() {
        return std::filesystem::exists(machine.machine().systemDirectory() + "/tavipm64.dll");
    }

    // The names of the requests the controller received, in order.
    std::vector<std::string> requestNames() {
        std::vector<std::string> names;
        for (const auto& fields : requestLines()) {
            names.push_back(fields[2]);
        }
        return names;
    }

    // Request lines of the controller's log as fields: sequence, ">", name, bytes.
    std::vector<std::vector<std::string>> requestLines() {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(fileText(machine.machine().controllerDirectory() + "/requests.log"));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) {
                fields.push_back(field);
            }
            if (fields.size() >= 4 && fields[1] == ">") {
                lines.push_back(fields);
            }
        }
        return lines;
    }

    // The bytes of every request named `name`.
    std::vector<std::string> requestBytes(const std::string& name) {
        std::vector<std::string> bytes;
        for (const auto& fields : requestLines()) {
            if (fields[2] == name) {
                bytes.push_back(fields[3]);
            }
        }
        return bytes;
    }

    TestMachine machine;
    FreshStorageContext context;
};
