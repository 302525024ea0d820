#include "secureKavel.h"

bool secureKavel::IsSessionActive() {
    if (sessionActive) {
        return true;
    }
    lastError = kErrNoSession;
    return false;
}
