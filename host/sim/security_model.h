// The security of the simulated machine: accounts, security descriptors in
// their text form and access checks, enough for the decisions the program
// takes on them. A descriptor handed out by the simulated host is a
// SimDescriptor block; the SIDs it hands out point at a SimSid inside one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"

namespace simhost {

// Who the simulated process runs as.
enum class Account {
    kAdministrator,  // an elevated administrator (the default)
    kSystem,         // a scheduled task, a deployment agent, WinPE
    kUser,           // a standard user
};

namespace sid {
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kAdministratorAccount = "S-1-5-21-1000-1000-1000-500";
constexpr const char* kUserAccount = "S-1-5-21-1000-1000-1000-1001";
}  // namespace sid

// Plain data, so that it can be copied into a caller's buffer.
struct SimSid {
    std::uint32_t magic = kMagic;
    char text[80] = {};  // "S-1-..."; empty: none
    static constexpr std::uint32_t kMagic = 0x53494453;

    std::string str() const { return text; }
    void set(const std::string& sid) { std::snprintf(text, sizeof text, "%s", sid.c_str()); }
};

struct SimDescriptor {
    std::uint32_t magic = kMagic;
    SimSid owner;      // empty: not given
    std::string dacl;  // the "D:" part; empty: no access list, everything allowed
    static constexpr std::uint32_t kMagic = 0x53444553;
};

// The SIDs an account's token holds, its own first.
std::vector<std::string> accountSids(Account account);
// The owner of what the account creates.
std::string defaultOwner(Account account);
// The access list of an object the account creates without a descriptor.
std::string defaultDacl(Account account);

// Parses a descriptor in the security descriptor definition language;
// nothing when it is malformed. Abbreviated SIDs come out in full.
std::optional<SimDescriptor> parseDescriptor(const std::string& text);
// Whether `dacl` grants the account every bit of `desired` on a mutex.
bool mutexAccessGranted(const std::string& dacl, Account account, host::Dword desired);
// Whether `dacl` grants the account any right at all (an open that asks for
// the most it may have).
bool anyAccessGranted(const std::string& dacl, Account account);

// Releases a descriptor the simulated host handed out (security.cpp); false
// for any other block.
bool releaseDescriptor(void* memory);

}  // namespace simhost
