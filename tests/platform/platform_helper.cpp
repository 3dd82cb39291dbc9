// platform_helper.cpp - a second process for the platform tests: takes the instance lock,
// signals a named event, rewrites a file in a loop, writes a registry value, lists its open
// descriptors, prints its arguments or exits with a given code.
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vorlix::platform;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "fds") {
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr)
            return 2;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir))
                continue;
            std::printf("%s\n", name.c_str());
        }
        ::closedir(dir);
        return 0;
    }
    if (mode == "lock" && argc == 3) {
        SetRunFolder(argv[2]);
        auto lock = TInstanceLock::TryAcquire("Vorlix!Instance");
        std::printf(lock ? "locked\n" : "busy\n");
        std::fflush(stdout);
        if (!lock)
            return 1;
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "signal" && argc == 4) {
        SetRunFolder(argv[2]);
        std::string error;
        if (!TrySignalNamedEvent(argv[3], &error)) {
            std::printf("%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "replace-loop" && argc == 3) {
        const std::string a(300000, 'A');
        const std::string b(200000, 'B');
        for (unsigned i = 0;; ++i)
            WriteFileAtomic(argv[2], (i % 2 == 0) ? b : a);
    }
    if (mode == "reg-write" && argc == 5) {
        TRegistry registry(TRegistryStore::ForFolder(argv[2]), HKEY_LOCAL_MACHINE);
        if (!registry.OpenKey("Software\\Test", true))
            return 1;
        registry.WriteString(argv[3], argv[4]);
        return 0;
    }
    std::fprintf(stderr, "usage: platform_helper exit N | args ... | fds | lock RUN | "
                         "signal RUN NAME | replace-loop FILE | reg-write FOLDER NAME VALUE\n");
    return 64;
}
