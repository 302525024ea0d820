// One run at a time per host: the run lock against another run of the same
// simulated machine, and against a standard user who would hold it back. A
// second simulated host on the machine directory stands for the other
// process: it opens the machine's lock on its own, as another process does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

#include "RunLock.h"
#include "RunLockNamespace.h"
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
        RunLockNamespace lockNamespace(*other);
        host::Handle mutex = lockNamespace.createLock(0);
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
        RunLockNamespace lockNamespace(*other);
        host::Handle mutex = lockNamespace.createLock(1);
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
    RunLockNamespace lockNamespace(*other);
    host::Handle mutex = lockNamespace.createLock(1);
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

// A run that was killed holding the lock while another had it open (a run
// waiting for it) leaves it abandoned: the next run takes it and goes on, and
// the one after that finds it plainly free.
TEST_F(RunLockTest, LockOfAKilledRunIsTakenOver) {
    auto waitingRun = otherProcess();
    RunLockNamespace waiting(*waitingRun);
    {
        auto killedRun = otherProcess();
        RunLockNamespace killed(*killedRun);
        host::Handle mutex = killed.createLock(1);
        ASSERT_NE(mutex, nullptr);
        ASSERT_EQ(killedRun->GetLastError(), host::ERROR_SUCCESS);
        ASSERT_NE(waiting.createLock(0), nullptr);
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
        RunLockNamespace lockNamespace(*second);
        EXPECT_EQ(lockNamespace.open(), c.opened);
        host::Handle mutex = lockNamespace.createLock(0);
        EXPECT_EQ(mutex != nullptr, c.opened);
        if (mutex != nullptr) {
            EXPECT_EQ(second->GetLastError(), host::ERROR_ALREADY_EXISTS);
            EXPECT_EQ(second->WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
            EXPECT_TRUE(second->CloseHandle(mutex));
        } else {
            // Outside the namespace the name leads nowhere.
            EXPECT_EQ(second->GetLastError(), host::ERROR_PATH_NOT_FOUND);
            EXPECT_EQ(lockNamespace.error(), host::ERROR_ACCESS_DENIED);
            EXPECT_EQ(second->OpenPrivateNamespaceW(lockNamespace.boundary(), RunLock::kNamespace),
                      nullptr);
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
    RunLockNamespace systemNamespace(*systemRun);
    host::Handle mutex = systemNamespace.createLock(0);
    ASSERT_NE(mutex, nullptr);
    {
        RunLockNamespace administrators(machine.host());
        EXPECT_EQ(administrators.createLock(0), nullptr);
        EXPECT_EQ(machine.host().GetLastError(), host::ERROR_ACCESS_DENIED);
    }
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

// A standard user's process cannot hold the run back, whatever it makes
// first and holds: the old global name with an access list that lets nobody
// in, a namespace of the same alias bound to its own account with the lock's
// name in it, or the lock's namespace itself (which only the Administrators
// and SYSTEM can make). The run takes its lock at once, and the user's
// process cannot reach it while the run holds it.
TEST_F(RunLockTest, NothingAStandardUserMakesFirstHoldsTheRunBack) {
    struct Squat {
        const char* what;
        std::function<bool(simhost::SimHost&)> make;  // true once it holds what it made
    };
    const Squat squats[] = {
        {"the old global name, held, with an access list that denies everybody",
         [](simhost::SimHost& user) {
             void* denyAll = nullptr;
             EXPECT_TRUE(user.ConvertStringSecurityDescriptorToSecurityDescriptorA(
                 "D:P", host::SDDL_REVISION_1, &denyAll, nullptr));
             host::SecurityAttributes attributes;
             attributes.lpSecurityDescriptor = denyAll;
             host::Handle mutex = user.CreateMutexA(&attributes, 1, RunLock::kGlobalName);
             const bool owned = mutex != nullptr && user.GetLastError() == host::ERROR_SUCCESS;
             (void)user.LocalFree(denyAll);
             return owned;
         }},
        {"a namespace of the same alias bound to the user, the lock's name held in it",
         [](simhost::SimHost& user) {
             host::Handle boundary = user.CreateBoundaryDescriptorW(RunLock::kNamespace, 0);
             simhost::SimSid self;
             self.set(simhost::sid::kUserAccount);
             EXPECT_TRUE(user.AddSIDToBoundaryDescriptor(&boundary, &self));
             host::Handle own =
                 user.CreatePrivateNamespaceW(nullptr, boundary, RunLock::kNamespace);
             user.DeleteBoundaryDescriptor(boundary);  // the namespace no longer needs it
             host::Handle mutex = user.CreateMutexA(nullptr, 1, RunLock::kName);
             return own != nullptr && mutex != nullptr &&
                    user.GetLastError() == host::ERROR_SUCCESS;
         }},
        {"the lock's own namespace",
         [](simhost::SimHost& user) {
             RunLockNamespace lockNamespace(user);
             EXPECT_FALSE(lockNamespace.open());
             EXPECT_EQ(lockNamespace.error(), host::ERROR_ACCESS_DENIED);
             EXPECT_EQ(lockNamespace.createLock(1), nullptr);
             return !lockNamespace.open();
         }},
    };
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.what);
        TestMachine fresh;
        auto user =
            std::make_unique<simhost::SimHost>(simhost::Machine(fresh.machine().directory()));
        user->setAccount(simhost::Account::kUser);
        ASSERT_TRUE(squat.make(*user));
        // A lock held back would make the run wait its hour on this clock.
        fresh.host().setOtherProcessChance(200);
        {
            RunLock lock;
            EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTaken);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(lock.global());
            EXPECT_EQ(lock.waitedMs(), 0u);
            RunLockNamespace reach(*user);
            EXPECT_FALSE(reach.open());
            EXPECT_EQ(reach.error(), host::ERROR_ACCESS_DENIED);
        }
    }
}

// The namespace outlives the run that made it while another run has it
// open: that run, waiting on the lock, takes it when the first one ends, and
// a third run waits for it instead of making a namespace and a lock of its
// own beside them.
TEST_F(RunLockTest, NamespaceOutlivesItsCreatorWhileAnotherRunHasItOpen) {
    auto secondRun = otherProcess(simhost::Account::kSystem);
    std::optional<RunLockNamespace> second;
    host::Handle mutex = nullptr;
    {
        RunLock first;
        ASSERT_EQ(first.outcome(), RunLock::Outcome::kTaken);
        second.emplace(*secondRun);
        ASSERT_TRUE(second->open());
        mutex = second->createLock(0);
        ASSERT_EQ(secondRun->GetLastError(), host::ERROR_ALREADY_EXISTS);
        EXPECT_EQ(secondRun->WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
    }
    EXPECT_EQ(secondRun->WaitForSingleObject(mutex, 0), host::WAIT_OBJECT_0);
    machine.host().setOtherProcessChance(200);
    {
        RunLock third;
        EXPECT_EQ(third.outcome(), RunLock::Outcome::kTimedOut);
    }
    EXPECT_TRUE(secondRun->ReleaseMutex(mutex));
    RunLock fourth;
    EXPECT_EQ(fourth.outcome(), RunLock::Outcome::kTaken);
}

// A run whose account the namespace does not admit (a run that is not
// elevated) cannot have the lock, whether or not another run made the
// namespace, and says so; nothing of it is left behind.
TEST_F(RunLockTest, RunOutsideTheAdministratorsCannotHaveTheLock) {
    machine.host().setAccount(simhost::Account::kUser);
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
        EXPECT_TRUE(lock.namespaceFailed());
        EXPECT_EQ(lock.error(), host::ERROR_ACCESS_DENIED);
    }
    auto administrator = otherProcess();
    RunLockNamespace made(*administrator);
    ASSERT_TRUE(made.open());
    {
        RunLock lock;
        EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
        EXPECT_TRUE(lock.namespaceFailed());
        EXPECT_EQ(lock.error(), host::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_TRUE(freeForOthers());
}

// A step of the namespace that fails leaves the run without the lock, with
// that step's error, and the lock free for the next run.
TEST_F(RunLockTest, FailedNamespaceStepIsAFailureWithItsError) {
    const std::pair<const char*, host::Dword> steps[] = {
        {"CreateWellKnownSid", host::ERROR_NOT_ENOUGH_MEMORY},
        {"AddSIDToBoundaryDescriptor", host::ERROR_NOT_ENOUGH_MEMORY},
        {"CreatePrivateNamespaceW", host::ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const auto& [function, error] : steps) {
        SCOPED_TRACE(function);
        machine.host().faults().clear();
        // Both calls of the SID's two, so that either one fails.
        machine.host().faults().fail(function, 1, error, 2);
        {
            RunLock lock;
            EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
            EXPECT_EQ(lock.error(), error);
            EXPECT_FALSE(lock.global());
        }
        EXPECT_TRUE(freeForOthers());
    }
    // An existing namespace that cannot be opened.
    auto other = otherProcess();
    RunLockNamespace made(*other);
    machine.host().faults().clear();
    machine.host().faults().fail("OpenPrivateNamespaceW", 1, host::ERROR_NOT_ENOUGH_MEMORY);
    RunLock lock;
    EXPECT_EQ(lock.outcome(), RunLock::Outcome::kFailed);
    EXPECT_TRUE(lock.namespaceFailed());
    EXPECT_EQ(lock.error(), host::ERROR_NOT_ENOUGH_MEMORY);
}

// Where the system makes no boundary descriptor (Wine's is a stub, and its
// other namespace calls end the process), the run locks on the global mutex
// instead and calls nothing else of the namespace.
TEST_F(RunLockTest, SystemWithoutNamespacesLocksOnTheGlobalMutex) {
    machine.host().faults().fail("CreateBoundaryDescriptorW", 1, host::ERROR_NOT_ENOUGH_MEMORY);
    RunLock lock;
    EXPECT_EQ(lock.outcome(), RunLock::Outcome::kTaken);
    EXPECT_TRUE(lock.global());
    EXPECT_EQ(lock.boundaryError(), host::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_STREQ(lock.name(), RunLock::kGlobalName);
    for (const char* function : {"CreateWellKnownSid", "AddSIDToBoundaryDescriptor",
                                 "CreatePrivateNamespaceW", "OpenPrivateNamespaceW"}) {
        EXPECT_EQ(machine.host().faults().uses(function), 0u) << function;
    }
    auto other = otherProcess();
    host::Handle mutex = other->CreateMutexA(nullptr, 0, RunLock::kGlobalName);
    EXPECT_EQ(other->GetLastError(), host::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(other->WaitForSingleObject(mutex, 0), host::WAIT_TIMEOUT);
}

// The private namespaces of the simulated host keep the Win32 rules the lock
// relies on.
TEST_F(RunLockTest, PrivateNamespaceKeepsTheWin32Rules) {
    host::Host& h = machine.host();
    auto user = otherProcess(simhost::Account::kUser);
    auto system = otherProcess(simhost::Account::kSystem);
    RunLockNamespace made(machine.host());
    ASSERT_TRUE(made.open());
    // One per alias and boundary: a second create finds it.
    EXPECT_EQ(h.CreatePrivateNamespaceW(nullptr, made.boundary(), RunLock::kNamespace), nullptr);
    EXPECT_EQ(h.GetLastError(), host::ERROR_ALREADY_EXISTS);
    RunLockNamespace opened(*system);
    EXPECT_TRUE(opened.open());
    // Outside the boundary: no create; and no open against its access list.
    EXPECT_EQ(user->CreatePrivateNamespaceW(nullptr, made.boundary(), RunLock::kNamespace),
              nullptr);
    EXPECT_EQ(user->GetLastError(), host::ERROR_ACCESS_DENIED);
    EXPECT_EQ(user->OpenPrivateNamespaceW(made.boundary(), RunLock::kNamespace), nullptr);
    EXPECT_EQ(user->GetLastError(), host::ERROR_ACCESS_DENIED);
    // Its objects are apart from those of the same name elsewhere.
    host::Handle inside = made.createLock(1);
    EXPECT_EQ(h.GetLastError(), host::ERROR_SUCCESS);
    host::Handle outside = user->CreateMutexA(nullptr, 1, "Global\\run");
    EXPECT_EQ(user->GetLastError(), host::ERROR_SUCCESS);
    EXPECT_EQ(user->CreateMutexA(nullptr, 1, RunLock::kName), nullptr);
    EXPECT_EQ(user->GetLastError(), host::ERROR_PATH_NOT_FOUND);
    host::Handle seen = opened.createLock(0);
    EXPECT_EQ(system->GetLastError(), host::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(system->WaitForSingleObject(seen, 0), host::WAIT_TIMEOUT);
    EXPECT_TRUE(h.ReleaseMutex(inside));
    EXPECT_TRUE(user->ReleaseMutex(outside));
    // A descriptor moves as it grows.
    host::Handle boundary = h.CreateBoundaryDescriptorW(L"moved", 0);
    host::Handle before = boundary;
    simhost::SimSid administrators;
    administrators.set(simhost::sid::kAdministrators);
    EXPECT_TRUE(h.AddSIDToBoundaryDescriptor(&boundary, &administrators));
    EXPECT_NE(boundary, before);
    EXPECT_EQ(h.AddSIDToBoundaryDescriptor(&before, &administrators), 0);
    h.DeleteBoundaryDescriptor(boundary);
    // Destroyed, it is out of the lookup: a new create makes another one,
    // whose lock is not the one still held in the old.
    EXPECT_EQ(system->WaitForSingleObject(seen, 0), host::WAIT_OBJECT_0);
    host::Handle fresh = h.CreateBoundaryDescriptorW(RunLock::kNamespace, 0);
    EXPECT_TRUE(h.AddSIDToBoundaryDescriptor(&fresh, &administrators));
    host::Handle destroyed = h.OpenPrivateNamespaceW(fresh, RunLock::kNamespace);
    ASSERT_NE(destroyed, nullptr);
    EXPECT_TRUE(h.ClosePrivateNamespace(destroyed, host::PRIVATE_NAMESPACE_FLAG_DESTROY));
    EXPECT_EQ(h.OpenPrivateNamespaceW(fresh, RunLock::kNamespace), nullptr);
    EXPECT_EQ(h.GetLastError(), host::ERROR_FILE_NOT_FOUND);
    host::Handle again = h.CreatePrivateNamespaceW(nullptr, fresh, RunLock::kNamespace);
    ASSERT_NE(again, nullptr);
    host::Handle anew = h.CreateMutexA(nullptr, 0, RunLock::kName);
    EXPECT_EQ(h.GetLastError(), host::ERROR_SUCCESS);
    EXPECT_EQ(h.WaitForSingleObject(anew, 0), host::WAIT_OBJECT_0);
    EXPECT_TRUE(h.ReleaseMutex(anew));
    EXPECT_TRUE(h.CloseHandle(anew));
    EXPECT_TRUE(h.ClosePrivateNamespace(again, 0));
    h.DeleteBoundaryDescriptor(fresh);
}
}  // namespace
