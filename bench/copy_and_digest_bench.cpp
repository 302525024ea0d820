// Digest and drop-box copy of the program beside the machine's own tools on
// the same file: Md5Hasher::hashFile against `openssl dgst -md5`, and the copy
// routine of the batch copy (which forces the copy onto the device) against
// `cp` followed by `sync` of the copy. scripts/bench runs it with the file and
// a scratch folder in the environment and turns the times into ratios.
//
//   CPLDRIX_BENCH_FILE  the file to digest and copy
//   CPLDRIX_BENCH_DIR   a folder for the copies (on the file's file system)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CompleteCopyFile.h"
#include "CopyMode.h"
#include "Md5Hasher.h"

extern char** environ;

namespace {

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

const std::string& benchFile() {
    static const std::string file = fromEnvironment("CPLDRIX_BENCH_FILE");
    return file;
}

const std::string& benchDir() {
    static const std::string dir = fromEnvironment("CPLDRIX_BENCH_DIR");
    return dir;
}

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time (user and system) of this process, for the program's side of
// a pair; the machine is shared, so wall time alone says more about the load
// of the others than about the code.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// Runs a tool with its standard output discarded; true when it exited 0. Adds
// the tool's processor time to `cpu`.
bool runTool(std::vector<std::string> argv, double& cpu) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        return false;
    }
    cpu += cpuSeconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The digest `openssl dgst -md5 -r` prints (digest, space, name).
std::string opensslDigest(const std::string& file) {
    std::string command = "openssl dgst -md5 -r '" + file + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char line[256] = {};
    std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    return text.substr(0, text.find(' '));
}

long long fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool haveInputs(benchmark::State& state) {
    if (benchFile().empty() || benchDir().empty() || fileSize(benchFile()) < 0) {
        state.SkipWithError("set CPLDRIX_BENCH_FILE to a file and CPLDRIX_BENCH_DIR to a folder");
        return false;
    }
    return true;
}

void digestProgram(benchmark::State& state) {
    if (!haveInputs(state)) {
        return;
    }
    // Checked once: a fast digest that differs from openssl's proves nothing.
    static const bool agrees = Md5Hasher().hashFile(benchFile()) == opensslDigest(benchFile());
    if (!agrees) {
        state.SkipWithError("Md5Hasher and openssl disagree on the file's digest");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = ownCpuSeconds();
        std::string digest = Md5Hasher().hashFile(benchFile());
        cpu += ownCpuSeconds() - before;
        if (digest.size() != 32) {
            state.SkipWithError("the file could not be read");
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize(benchFile()));
}

void digestOpenssl(benchmark::State& state) {
    if (!haveInputs(state)) {
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        if (!runTool({"openssl", "dgst", "-md5", benchFile()}, cpu)) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize(benchFile()));
}

// Each copy starts without the target of the copy before it; removing that
// is not part of the figure.
std::string freshTarget(benchmark::State& state, const char* name) {
    const std::string target = benchDir() + "/" + name;
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
    return target;
}

void copyProgram(benchmark::State& state) {
    if (!haveInputs(state)) {
        return;
    }
    // The drop box root as the batch copy sees it: a folder ending in a
    // separator, the first component of the destination naming the partition.
    const std::string root = benchDir() + "/";
    std::string target;
    double cpu = 0;
    for (auto _ : state) {
        target = freshTarget(state, "copy-program.bin");
        const double before = ownCpuSeconds();
        if (doCopy(root, "kav022/copy-program.bin", benchFile(), filecopy) != 0) {
            state.SkipWithError("the copy routine failed");
            return;
        }
        cpu += ownCpuSeconds() - before;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    if (fileSize(target) != fileSize(benchFile())) {
        state.SkipWithError("the copy routine left a copy of another size");
    }
    ::unlink(target.c_str());
    state.SetBytesProcessed(state.iterations() * fileSize(benchFile()));
}

void copyCpSync(benchmark::State& state) {
    if (!haveInputs(state)) {
        return;
    }
    std::string target;
    double cpu = 0;
    for (auto _ : state) {
        target = freshTarget(state, "copy-cp.bin");
        if (!runTool({"cp", benchFile(), target}, cpu) || !runTool({"sync", target}, cpu)) {
            state.SkipWithError("cp or sync failed");
            return;
        }
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    ::unlink(target.c_str());
    state.SetBytesProcessed(state.iterations() * fileSize(benchFile()));
}

// One pass per iteration: each is a whole file of hundreds of MiB, and
// scripts/bench repeats and interleaves them.
void onePass(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(digestProgram)->Name("digest/Md5Hasher")->Apply(onePass);
BENCHMARK(digestOpenssl)->Name("digest/openssl")->Apply(onePass);
BENCHMARK(copyProgram)->Name("copy/program")->Apply(onePass);
BENCHMARK(copyCpSync)->Name("copy/cp+sync")->Apply(onePass);

BENCHMARK_MAIN();
