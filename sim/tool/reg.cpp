// reg add|delete|query on the simulated registry, with the arguments and
// output of Windows' reg.exe (the subset the package installer uses).
#include <cstdio>
#include <iostream>
#include <optional>

#include "commands.h"
#include "reg_args.h"
#include "controller_access.h"
#include "host/types.h"
#include "registry_store.h"

namespace simtool {
namespace {

const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

std::string typeName(host::Dword type) {
    switch (type) {
        case host::REG_SZ:
            return "REG_SZ";
        case host::REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case host::REG_DWORD:
            return "REG_DWORD";
        case host::REG_QWORD:
            return "REG_QWORD";
        case host::REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case host::REG_BINARY:
            return "REG_BINARY";
        case host::REG_NONE:
            return "REG_NONE";
        default:
            return "REG_UNKNOWN";
    }
}

std::string dataText(const simhost::RegistryValue& v) {
    char buffer[32];
    if (v.type == host::REG_SZ || v.type == host::REG_EXPAND_SZ || v.type == host::REG_MULTI_SZ) {
        std::string text(v.data.begin(), v.data.end());
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        for (size_t at; (at = text.find('\0')) != std::string::npos;) {
            text.replace(at, 1, "\\0");
        }
        return text;
    }
    if ((v.type == host::REG_DWORD && v.data.size() == 4) ||
        (v.type == host::REG_QWORD && v.data.size() == 8)) {
        unsigned long long n = 0;
        for (size_t i = v.data.size(); i-- > 0;) {
            n = (n << 8) | v.data[i];
        }
        std::snprintf(buffer, sizeof buffer, "0x%llx", n);
        return buffer;
    }
    std::string out;
    for (host::Byte b : v.data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        out += buffer;
    }
    return out;
}

int add(const RegArgs& r) {
    RegAddition addition{r.key, std::nullopt};
    if (r.value) {
        addition.value = regValue(r);
        if (!addition.value) {
            std::cerr << "ERROR: Invalid syntax.\n";
            return 1;
        }
    }
    bool ok = addToRegistryFile(currentMachine().registryFile(), {addition});
    std::cout << (ok ? "The operation completed successfully.\n" : "");
    return ok ? 0 : 1;
}

int remove(const RegArgs& r) {
    bool found = false;
    bool ok = simhost::updateRegistryFile(currentMachine().registryFile(),
                                          [&](simhost::RegistryStore& store) {
                                              simhost::RegistryKey* key = store.find(r.key);
                                              if (key == nullptr) {
                                                  return false;
                                              }
                                              if (r.allValues) {
                                                  key->values.clear();
                                                  found = true;
                                              } else if (r.value) {
                                                  found = key->removeValue(*r.value);
                                              } else {
                                                  found = store.remove(r.key);
                                              }
                                              return found;
                                          });
    if (!ok || !found) {
        std::cerr << kNotFound;
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

void printKey(simhost::RegistryStore& store, const std::string& path, const RegArgs& r) {
    simhost::RegistryKey* key = store.find(path);
    std::cout << "\n" << key->path << "\n";
    for (const auto& v : key->values) {
        if (!r.value || simhost::RegistryStore::normalize(*r.value) ==
                            simhost::RegistryStore::normalize(v.name)) {
            std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    "
                      << typeName(v.type) << "    " << dataText(v) << "\n";
        }
    }
    for (const std::string& sub : store.subkeys(path)) {
        if (r.recursive) {
            printKey(store, key->path + "\\" + sub, r);
        } else if (!r.value) {
            std::cout << key->path << "\\" << sub << "\n";
        }
    }
}

int query(const RegArgs& r) {
    simhost::RegistryStore store;
    simhost::loadRegistryFile(currentMachine().registryFile(), &store);
    simhost::RegistryKey* key = store.find(r.key);
    if (key == nullptr || (r.value && key->findValue(*r.value) == nullptr)) {
        std::cerr << kNotFound;
        return 1;
    }
    printKey(store, key->path, r);
    std::cout << "\n";
    return 0;
}

}  // namespace

int regCommand(const Args& args) {
    RegArgs r;
    if (!parseRegArgs(args, &r)) {
        std::cerr << "usage: cpldrix-sim reg add|delete|query KEY [/v NAME | /ve | /va] [/t TYPE] "
                     "[/d DATA] [/s] [/f]\n";
        return 2;
    }
    if (args[0] == "add") {
        return add(r);
    }
    if (args[0] == "delete") {
        return remove(r);
    }
    if (args[0] == "query") {
        return query(r);
    }
    std::cerr << "cpldrix-sim: reg: unknown operation '" << args[0] << "'\n";
    return 2;
}

}  // namespace simtool
