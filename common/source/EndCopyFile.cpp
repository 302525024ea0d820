#include "secureKavel.h"

bool secureKavel::EndCopyFile() {
    // The list stays until the next StartCopyFile: the caller may still read
    // what was staged.
    stagingState = 0;
    return true;
}
