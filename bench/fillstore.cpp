// fillstore.cpp - fills a volume store of a database with small entries, so that a benchmark can
// measure delivery into a mailbox that already holds many messages.
//
//   bench_fill_store DATABASE STORE COUNT     (STORE in the system form, e.g. mail\inbox\rcpt\)
#include "storage/afs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorlix;

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[3]) <= 0) {
        std::fprintf(stderr, "usage: %s DATABASE STORE COUNT\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    storage::TAFSDatabase db(argv[1]);
    storage::TAFSStoreGuard store = db.HoldVolumeDirectory(argv[2]);
    if (!store) {
        std::fprintf(stderr, "the store %s could not be opened\n", argv[2]);
        return 1;
    }
    int failures = 0;
    // The entries share their flushes, a thousand at a time.
    storage::TAFSSyncBatch batch;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 999)
            batch.Commit();
        const std::string name = "fill" + std::to_string(i);
        storage::TAFSFile* file = store->CreateFile(name, "Subject: filler " + name, 0);
        if (!file) {
            ++failures;
            continue;
        }
        const std::string text = "From: filler@bench.example\r\nSubject: filler " + name +
                                 "\r\n\r\nA message that was here before the run.\r\n";
        file->WriteBuffer(text.data(), static_cast<int>(text.size()));
        if (!store->CloseFile(file))
            ++failures;
    }
    std::printf("%d entries written, %d failures\n", count - failures, failures);
    return failures == 0 ? 0 : 1;
}
