// afs.cpp - benchmark of the archive file store: creates, writes and closes entries of 4 KB in
// one volume store, then opens and reads them all back, and prints entries per second for
// each phase and the process's peak memory. Every closed entry is flushed to disk, so the
// first figure is bound by the disk's flush time.
//
//   bench_afs [entries] [folder]     (defaults: 10000, a new folder below $TMPDIR or /tmp)
#include "storage/afs.h"
#include "platform/files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace vorlix;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string EntryName(int i) {
    std::string name("m");
    name += std::to_string(i);
    return name;
}

double PeakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in kilobytes
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int entrySize = 4096;
    std::string folder;
    bool ownFolder = argc <= 2;
    if (!ownFolder) {
        folder = argv[2];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/afs-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = buffer.data();
    }
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [entries] [folder]\n", argv[0]);
        return 2;
    }

    int failures = 0;
    {
        storage::TAFSDatabase db(folder + "/database");
        storage::TAFSDirectory* store = db.OpenVolumeDirectory("mail\\inbox\\bench\\");
        std::string data(entrySize, 'x');

        auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const std::string name = EntryName(i);
            std::string description("Subject ");
            description += name;
            storage::TAFSFile* file = store->CreateFile(name, description, 0);
            if (!file) {
                ++failures;
                continue;
            }
            std::snprintf(data.data(), 16, "%-15d", i);
            file->WriteBuffer(data.data(), entrySize);
            if (!store->CloseFile(file))
                ++failures;
        }
        double writeTime = Seconds(started);

        started = std::chrono::steady_clock::now();
        std::string back(entrySize, '\0');
        for (int i = 0; i < count; ++i) {
            storage::TAFSFile* file = store->OpenFile(EntryName(i));
            if (!file) {
                ++failures;
                continue;
            }
            if (file->Read(back.data(), entrySize) != entrySize || std::atoi(back.c_str()) != i)
                ++failures;
            store->CloseFile(file);
        }
        double readTime = Seconds(started);
        db.CloseDirectory(store);

        std::printf("entries:            %d of %d bytes in one volume store\n", count, entrySize);
        std::printf("create/write/close: %.0f entries/s (%.2f s)\n", count / writeTime, writeTime);
        std::printf("open/read/close:    %.0f entries/s (%.2f s)\n", count / readTime, readTime);
        std::printf("peak memory:        %.1f MB\n", PeakMegabytes());
        std::printf("failures:           %d\n", failures);
    }
    if (ownFolder)
        platform::RemoveFolderTree(folder);
    return failures == 0 ? 0 : 1;
}
