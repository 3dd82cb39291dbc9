// platform_helper.cpp - a second process for the platform tests: takes the instance lock,
// signals a named event, rewrites a file in a loop, writes a registry value, lists its open
// descriptors, prints its arguments or exits with a given code; plays a server that may run
// as the service; and drives the service manager for the end-to-end tests of the server.
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vorlix::platform;

namespace {

// A server in the run folder ($VORLIX_RUN): takes the instance lock, listens to the shut-down
// event (unless deaf), marks itself as the service when its environment says so, and ends
// when the event comes (exit) or never (stay, deaf).
int Serve(const std::string& service, const std::string& how) {
    auto lock = TInstanceLock::TryAcquire("Vorlix!Instance");
    if (!lock)
        return 1;
    std::optional<TNamedEvent> shutDown;
    if (how != "deaf")
        shutDown.emplace("Vorlix!ShutDown");
    TServiceProcessMark mark(service, *lock, "Vorlix!ShutDown");
    if (how == "exit") {
        shutDown->Wait();
        return 0; // the mark, the event and the lock go in this order
    }
    while (true)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The service manager on a registry folder for a test of the whole server: prints the
// result number and the service's state ("service: 0 running").
int DriveService(const std::string& registry, const std::string& action,
                 const std::string& program) {
    TServiceManager manager(TRegistryStore::ForFolder(registry));
    int result = manager.Error();
    std::unique_ptr<TService> service;
    if (action == "create") {
        TServiceConfig config;
        config.serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        config.startType = SERVICE_AUTO_START;
        config.binaryPathName = program;
        config.displayName = "Vorlix!";
        service = manager.CreateService("Vorlix!", config, &result);
    } else {
        service = manager.OpenService("Vorlix!", &result);
    }
    TServiceStatus status;
    if (service) {
        if (action == "start")
            result = service->Start();
        else if (action == "query")
            result = service->Control(TServiceControl::Interrogate, status);
        else if (action == "stop")
            result = service->Control(TServiceControl::Stop, status);
        else if (action == "delete")
            result = service->Delete();
        status.currentState = service->QueryStatus().currentState;
    }
    std::printf("service: %d %s\n", result,
                status.currentState == TServiceState::Running ? "running" : "stopped");
    return 0;
}

} // namespace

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
    if (mode == "serve" && argc == 4)
        return Serve(argv[2], argv[3]);
    if (mode == "service" && argc >= 4)
        return DriveService(argv[2], argv[3], argc > 4 ? argv[4] : "");
    std::fprintf(stderr, "usage: platform_helper exit N | args ... | fds | lock RUN | "
                         "signal RUN NAME | replace-loop FILE | reg-write FOLDER NAME VALUE | "
                         "serve SERVICE exit|stay|deaf | service REGISTRY ACTION [PROGRAM]\n");
    return 64;
}
