// A test machine for the CPLD driver with its component log (CPLDRIX.log)
// open, as a run with -d has it. The log is process-wide: it is switched off
// again for the tests that follow.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CDebugLogger.h"
#include "TestMachine.h"

class DriverMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        logger->setDebug(true);
        ASSERT_EQ(logger->openDebugLog(), 0);
    }
    void TearDown() override {
        logger->setDebug(false);
        logger->close();
    }
    std::string log() const { return machine.readFile("CPLDRIX.log"); }

    TestMachine machine;
    CDebugLogger* logger = CDebugLogger::getInstance();
};
