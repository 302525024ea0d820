#include "secureKavel.h"

bool secureKavel::IsSessionActive() {
    if (sessionActive) {
        return true;
    }
    lastError = toByte(StorageStatus::kNoSession);
    return false;
}
