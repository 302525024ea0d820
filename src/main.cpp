#include "CPLDMain.h"

int main(int argc, char** argv) {
    return CPLDMain(argc, argv);
}
