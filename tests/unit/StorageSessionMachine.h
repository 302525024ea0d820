// A controller machine with an open storage session: the package installed,
// the storage log on, openSession done (catalogue read, every slot detached).
// Helpers read the controller's request log and the simulated machine's drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ControllerMachine.h"
#include "secureKavel.h"

class StorageSessionMachine : public ControllerMachine {
  protected:
    void SetUp() override {
        ControllerMachine::SetUp();
        writePackage();
        storageLogOn();
    }
    void TearDown() override {
        session.reset();
        ControllerMachine::TearDown();
    }

    void openSession() {
        session = std::make_unique<secureKavel>();
        ASSERT_TRUE(session->openSession());
    }

    // The virtual milliseconds slept or waited so far.
    host::Qword virtualMs() { return machine.host().virtualMillisecondsSlept(); }

    // The request bytes of an attach, detach or delete with `bits` at bytes
    // 5-6 (static or delete) or 9-10 (dynamic).
    std::string maskRequest(std::uint8_t subCommand, std::uint16_t staticBits,
                            std::uint16_t dynamicBits, bool withDynamic = true) {
        char text[80];
        std::uint16_t h = session->sessionHandle;
        if (!withDynamic) {
            std::snprintf(text, sizeof text, "c0 a2 %02x %02x %02x %02x %02x 00 00 00 00",
                          subCommand, h & 0xFF, h >> 8, staticBits & 0xFF, staticBits >> 8);
        } else {
            std::snprintf(text, sizeof text, "c0 a2 %02x %02x %02x %02x %02x 00 00 %02x %02x 00 00",
                          subCommand, h & 0xFF, h >> 8, staticBits & 0xFF, staticBits >> 8,
                          dynamicBits & 0xFF, dynamicBits >> 8);
        }
        return text;
    }

    // The drive letters of the simulated machine whose label is `label`.
    std::string lettersLabelled(const std::string& label) {
        std::string letters;
        for (const auto& drive : machine.machine().drives()) {
            if (drive.label == label) {
                letters += drive.letter;
            }
        }
        return letters;
    }

    std::unique_ptr<secureKavel> session;
};
