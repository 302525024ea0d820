// One run at a time per host: the run lock against another run of the same
// simulated machine. A second simulated host on the machine directory stands
// for the other process: it opens the machine's lock on its own, as another
// process does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "RunLock.h"
#include "TestMachine.h"

namespace {

class RunLockTest : public ::testing::Test {
  protected:
    std::unique_ptr<simhost::SimHost> otherProcess(
        simhost::Account account = simhost::Account::kAdministrator) {
        auto other =
            std::make_unique<simhost::SimHost>(simhost::Machine(machine.machine().directory()));
        other->setAccount(account);
        return other;
    }
    // Whether another process could take the lock right now (and gives it
    // back at once).
    bool freeForOthers() {
        auto other = otherProcess();
        host::Handle mutex = other->CreateMutexA(nullptr, 0, RunLock::kName);
        const host::Dword result = other->WaitForSingleObject(mutex, 0);
        const bool taken = result == host::WAIT_OBJECT_0 || result == host::WAIT_ABANDONED_0;
        if (taken) {
            EXPECT_TRUE(other->ReleaseMutex(mutex));
        }
        EXPECT_TRUE(other->CloseHandle(mutex));
        return taken;
    }

    TestMachine machine;
};

TEST_F(RunLockTest, FreeLockIsTakenAtOnceAndHeldUntilTheRunEnds) {
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTaken);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.waitedMs(), 0u);
        EXPECT_FALSE(freeForOthers());
    }
    EXPECT_TRUE(freeForOthers());
}

// Standard error of the waiting run, shared with the thread that holds the
// lock: it releases the lock once the waiting run has said that it waits.
class NoticeBuffer : public std::streambuf {
  public:
    bool written() const { return written_; }
    std::string text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }

  protected:
    int overflow(int c) override {
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> guard(mutex_);
        text_.append(s, static_cast<size_t>(n));
        written_ = true;
        return n;
    }

  private:
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> written_{false};
};

TEST_F(RunLockTest, SecondRunWaitsUntilTheFirstReleases) {
    NoticeBuffer notice;
    std::ostream standardError(&notice);
    machine.host().setConsole(nullptr, &standardError);
    std::atomic<bool> holding{false};
    std::chrono::steady_clock::time_point released;
    std::thread firstRun([&] {
        auto other = otherProcess();
        host::Handle mutex = other->CreateMutexA(nullptr, 1, RunLock::kName);
        holding = true;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!notice.written() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released = std::chrono::steady_clock::now();
        EXPECT_TRUE(other->ReleaseMutex(mutex));
        EXPECT_TRUE(other->CloseHandle(mutex));
    });
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        RunLock lock;
        const auto taken = std::chrono::steady_clock::now();
        firstRun.join();
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTakenAfterWait);
        EXPECT_TRUE(lock.held());
        EXPECT_GE(taken, released);
    }
    machine.host().setConsole(nullptr, nullptr);
    EXPECT_EQ(notice.text(),
              "Another run of the program holds this host; waiting up to 60 minutes for it to "
              "end\n");
}

// The bound is an hour; on the virtual clock it passes once the other run
// has had its real chance.
TEST_F(RunLockTest, PastItsBoundTheRunHoldsNothing) {
    machine.host().setOtherProcessChance(200);
    auto other = otherProcess();
    host::Handle mutex = other->CreateMutexA(nullptr, 1, RunLock::kName);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTimedOut);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.waitedMs(), RunLock::kWaitBoundMs);
    }
    // Giving up took nothing from the run that holds it.
    EXPECT_FALSE(freeForOthers());
    EXPECT_TRUE(other->ReleaseMutex(mutex));
    EXPECT_TRUE(other->CloseHandle(mutex));
    EXPECT_TRUE(freeForOthers());
}

// A run that was killed holding the lock leaves it abandoned: the next run
// takes it and goes on, and the one after that finds it plainly free.
TEST_F(RunLockTest, LockOfAKilledRunIsTakenOver) {
    {
        auto killedRun = otherProcess();
        host::Handle mutex = killedRun->CreateMutexA(nullptr, 1, RunLock::kName);
        ASSERT_NE(mutex, nullptr);
    }
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTakenAbandoned);
        EXPECT_TRUE(lock.held());
    }
    RunLock next;
    EXPECT_EQ(next.outcome(), RunLock::Outcome::kTaken);
}

TEST_F(RunLockTest, LockThatCannotBeHadIsAFailureWithItsError) {
    // Denied to create and to open, even for waiting only.
    machine.host().faults().fail("CreateMutexA", 1, host::ERROR_ACCESS_DENIED);
    machine.host().faults().fail("OpenMutexA", 1, host::ERROR_ACCESS_DENIED, 2);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.error(), host::ERROR_ACCESS_DENIED);
    }
    machine.host().faults().fail("WaitForSingleObject", 1, host::ERROR_INVALID_HANDLE);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
        EXPECT_EQ(lock.error(), host::ERROR_INVALID_HANDLE);
    }
    EXPECT_TRUE(freeForOthers());
}

// The mutex of the simulated host keeps the Win32 rules the lock relies on.
TEST_F(RunLockTest, MutexIsTheOwnersToTakeAgainAndToRelease) {
    host::Host& h = machine.host();
    host::Handle mutex = h.CreateMutexA(nullptr, 0, "Global\\test.mutex");
    EXPECT_EQ(h.GetLastError(), host::ERROR_SUCCESS);
    host::Handle again = h.CreateMutexA(nullptr, 0, "Global\\test.mutex");
    EXPECT_EQ(h.GetLastError(), host::ERROR_ALREADY_EXISTS);

    EXPECT_EQ(h.WaitForSingleObject(mutex, 0), host::WAIT_OBJECT_0);
    EXPECT_EQ(h.WaitForSingleObject(again, 0), host::WAIT_OBJECT_0);
    std::thread otherThread([&] {
        EXPECT_EQ(h.WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
        EXPECT_FALSE(h.ReleaseMutex(mutex));
        EXPECT_EQ(h.GetLastError(), host::ERROR_NOT_OWNER);
    });
    otherThread.join();
    EXPECT_TRUE(h.ReleaseMutex(mutex));
    EXPECT_TRUE(h.ReleaseMutex(again));
    EXPECT_FALSE(h.ReleaseMutex(mutex));
    EXPECT_TRUE(h.CloseHandle(again));
    EXPECT_TRUE(h.CloseHandle(mutex));
}

// A run as SYSTEM (a scheduled task, a deployment agent) makes the lock with
// an access list that gives the Administrators every right too, and the
// other way round: whoever comes second can take it, and a standard user's
// process can neither take it nor open it.
TEST_F(RunLockTest, LockMadeUnderOneAccountIsFullyOpenToTheOther) {
    struct Case {
        const char* what;
        simhost::Account first;
        simhost::Account second;
        bool opened;
    };
    const Case cases[] = {
        {"SYSTEM, then an administrator", simhost::Account::kSystem,
         simhost::Account::kAdministrator, true},
        {"an administrator, then SYSTEM", simhost::Account::kAdministrator,
         simhost::Account::kSystem, true},
        {"an administrator, then a standard user", simhost::Account::kAdministrator,
         simhost::Account::kUser, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.host().setAccount(c.first);
        RunLock lock;
        ASSERT_EQ(lock.outcome(), RunLock::Outcome::kTaken);
        auto second = otherProcess(c.second);
        host::Handle mutex = second->CreateMutexA(nullptr, 0, RunLock::kName);
        EXPECT_EQ(mutex != nullptr, c.opened);
        if (mutex != nullptr) {
            EXPECT_EQ(second->GetLastError(), host::ERROR_ALREADY_EXISTS);
            EXPECT_EQ(second->WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
            EXPECT_TRUE(second->CloseHandle(mutex));
        } else {
            EXPECT_EQ(second->GetLastError(), host::ERROR_ACCESS_DENIED);
            EXPECT_EQ(second->OpenMutexA(host::SYNCHRONIZE, 0, RunLock::kName), nullptr);
            EXPECT_EQ(second->GetLastError(), host::ERROR_ACCESS_DENIED);
        }
    }
}

// A lock made with the default access list of a run as SYSTEM (an earlier
// version of the program, another tool) lets an administrator only read and
// wait: the run opens it for waiting and takes it as usual, free or once its
// holder lets it go, instead of failing for want of every right.
TEST_F(RunLockTest, LockAnAdministratorMayOnlyWaitOnIsWaitedOn) {
    auto systemRun = otherProcess(simhost::Account::kSystem);
    host::Handle mutex = systemRun->CreateMutexA(nullptr, 0, RunLock::kName);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(machine.host().CreateMutexA(nullptr, 0, RunLock::kName), nullptr);
    EXPECT_EQ(machine.host().GetLastError(), host::ERROR_ACCESS_DENIED);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTaken);
        EXPECT_TRUE(lock.openedForWaiting());
        EXPECT_EQ(systemRun->WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
    }
    // Released at the end of the run, not abandoned.
    EXPECT_EQ(systemRun->WaitForSingleObject(mutex, 0), host::WAIT_OBJECT_0);

    // Held by the run as SYSTEM: waited on until its bound, without failing.
    machine.host().setOtherProcessChance(200);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTimedOut);
        EXPECT_TRUE(lock.openedForWaiting());
        EXPECT_EQ(lock.waitedMs(), RunLock::kWaitBoundMs);
    }
    EXPECT_TRUE(systemRun->ReleaseMutex(mutex));
    EXPECT_TRUE(systemRun->CloseHandle(mutex));

    // Gone with its last handle: the next run makes it anew, with every right.
    RunLock next;
    EXPECT_EQ(next.outcome(), RunLock::Outcome::kTaken);
    EXPECT_FALSE(next.openedForWaiting());
}

}  // namespace
