// The arguments of reg.exe and what its add writes; see reg_args.h.
#include "reg_args.h"

#include <cctype>
#include <cstdlib>

#include "host/types.h"

namespace simtool {
namespace {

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

}  // namespace

bool parseRegArgs(const std::vector<std::string>& args, RegArgs* r) {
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

std::optional<simhost::RegistryValue> regValue(const RegArgs& r) {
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

std::optional<RegAddition> regAddition(const std::vector<std::string>& args) {
    RegArgs r;
    if (args.empty() || args[0] != "add" || !parseRegArgs(args, &r)) {
        return std::nullopt;
    }
    RegAddition addition{r.key, std::nullopt};
    if (r.value) {
        addition.value = regValue(r);
        if (!addition.value) {
            return std::nullopt;
        }
    }
    return addition;
}

bool addToRegistryFile(const std::string& registryFile, const std::vector<RegAddition>& additions) {
    return simhost::updateRegistryFile(registryFile, [&](simhost::RegistryStore& store) {
        for (const RegAddition& addition : additions) {
            simhost::RegistryKey& key = store.create(addition.key, false);
            if (addition.value) {
                key.setValue(*addition.value);
            }
        }
        return true;
    });
}

}  // namespace simtool
