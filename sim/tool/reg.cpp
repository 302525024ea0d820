// reg add|delete|query on the simulated registry, with the arguments and
// output of Windows' reg.exe (the subset the package installer uses).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "commands.h"
#include "controller_access.h"
#include "host/types.h"
#include "registry_store.h"

namespace simtool {
namespace {

struct RegArgs {
    std::string key;
    std::optional<std::string> value;  // /v NAME, /ve gives ""
    bool allValues = false;            // /va
    bool recursive = false;            // /s
    std::string type = "REG_SZ";
    std::string data;
};

const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

std::string fullKey(const std::string& key) {
    static const std::pair<const char*, const char*> roots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE"},  {"HKCU", "HKEY_CURRENT_USER"},
        {"HKCR", "HKEY_CLASSES_ROOT"},   {"HKU", "HKEY_USERS"},
        {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    std::string root = key.substr(0, key.find('\\'));
    std::string rest = key.substr(root.size());
    for (const auto& [shortName, longName] : roots) {
        if (simhost::RegistryStore::normalize(root) ==
            simhost::RegistryStore::normalize(shortName)) {
            return longName + rest;
        }
    }
    return key;
}

bool parse(const Args& args, RegArgs* r) {
    if (args.size() < 2) {
        return false;
    }
    r->key = fullKey(args[1]);
    for (size_t i = 2; i < args.size(); ++i) {
        std::string a = simhost::RegistryStore::normalize(args[i]);
        bool hasValue = i + 1 < args.size();
        if (a == "/v" && hasValue) {
            r->value = args[++i];
        } else if (a == "/ve") {
            r->value = "";
        } else if (a == "/va") {
            r->allValues = true;
        } else if (a == "/s") {
            r->recursive = true;
        } else if (a == "/t" && hasValue) {
            r->type = args[++i];
        } else if (a == "/d" && hasValue) {
            r->data = args[++i];
        } else if (a != "/f") {
            return false;
        }
    }
    return true;
}

std::optional<simhost::RegistryValue> makeValue(const RegArgs& r) {
    simhost::RegistryValue v;
    v.name = r.value.value_or("");
    auto number = [&](unsigned bytes) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(r.data.c_str(), &end, 0);
        for (unsigned i = 0; i < bytes; ++i) {
            v.data.push_back(static_cast<host::Byte>(n >> (8 * i)));
        }
        return !r.data.empty() && *end == '\0';
    };
    if (r.type == "REG_SZ" || r.type == "REG_EXPAND_SZ") {
        v.type = r.type == "REG_SZ" ? host::REG_SZ : host::REG_EXPAND_SZ;
        v.data.assign(r.data.begin(), r.data.end());
        v.data.push_back(0);
    } else if (r.type == "REG_DWORD") {
        v.type = host::REG_DWORD;
        if (!number(4)) {
            return std::nullopt;
        }
    } else if (r.type == "REG_QWORD") {
        v.type = host::REG_QWORD;
        if (!number(8)) {
            return std::nullopt;
        }
    } else if (r.type == "REG_MULTI_SZ") {
        v.type = host::REG_MULTI_SZ;
        std::string text = r.data;
        for (size_t at; (at = text.find("\\0")) != std::string::npos;) {
            text.replace(at, 2, std::string(1, '\0'));
        }
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
        v.data.push_back(0);
    } else if (r.type == "REG_BINARY" || r.type == "REG_NONE") {
        v.type = r.type == "REG_BINARY" ? host::REG_BINARY : host::REG_NONE;
        if (r.data.size() % 2) {
            return std::nullopt;
        }
        for (size_t i = 0; i < r.data.size(); i += 2) {
            std::string pair = r.data.substr(i, 2);
            char* end = nullptr;
            unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
                return std::nullopt;
            }
            v.data.push_back(static_cast<host::Byte>(byte));
        }
    } else {
        return std::nullopt;
    }
    return v;
}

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
    std::optional<simhost::RegistryValue> value;
    if (r.value) {
        value = makeValue(r);
        if (!value) {
            std::cerr << "ERROR: Invalid syntax.\n";
            return 1;
        }
    }
    bool ok = simhost::updateRegistryFile(currentMachine().registryFile(),
                                          [&](simhost::RegistryStore& store) {
                                              auto& key = store.create(r.key, false);
                                              if (value) {
                                                  key.setValue(*value);
                                              }
                                              return true;
                                          });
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
    if (!parse(args, &r)) {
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
