// Registry values a test puts on the simulated host before a case.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

// Creates `path` under `root` as needed and sets `name` to `type` and `data`.
inline void setRegistryValue(host::Host& h, host::HKey root, const std::string& path,
                             const char* name, host::Dword type,
                             const std::vector<host::Byte>& data) {
    host::HKey key = nullptr;
    ASSERT_EQ(h.RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, host::KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
              0);
    ASSERT_EQ(
        h.RegSetValueExA(key, name, 0, type, data.data(), static_cast<host::Dword>(data.size())),
        0);
    (void)h.RegCloseKey(key);  // test clean-up
}
