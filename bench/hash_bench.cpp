// Md5Hasher::hashFile of the Windows build (the platform's CNG provider
// behind it) on one file, timed inside the process: scripts/bench runs it
// under Wine and sets the time beside openssl's on the same file.
//
//   hash_bench.exe FILE [ROUNDS]
// prints one line per round: "<seconds> <digest>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Md5Hasher.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hash_bench FILE [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::string digest = Md5Hasher().hashFile(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (digest.size() != 32) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::printf("%.6f %s\n", took.count(), digest.c_str());
        std::fflush(stdout);
    }
    return 0;
}
