// archiveentry.cpp - vorlix-archive-entry: writes one entry into an archive's store of a test
// database the way the console's archive file import writes it (a named entry with its
// attribute word: 1 a template, 0 a message), so that the archive tests have template entries
// without a console.
//
//   vorlix-archive-entry DIR ARCHIVE NAME ATTRIBUTE FILE
//
// DIR is the folder vorlix-testdb prepared (the database is DIR/database/); FILE holds the
// message (header, empty line, body), its lines ending at LF (a CR before it is dropped). The
// server must not run meanwhile. An entry of that name already there is refused.
//
// Exit codes: 0 done, 1 the entry could not be written, 2 a bad command line.
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace vorlix;

bool WriteEntry(storage::TAFSDatabase& database, const std::string& archive,
                const std::string& name, int attribute, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vorlix-archive-entry: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    storage::TMailMessage message;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos)
            end = bytes.size();
        if (end > start && bytes[end - 1] == '\r')
            --end;
        message.AddLine(bytes.substr(start, end - start));
        start = next;
    }
    storage::TAFSStoreGuard store = database.HoldVolumeDirectory("mail\\inbox\\" + archive + "\\");
    if (!store) {
        std::fprintf(stderr, "vorlix-archive-entry: cannot open the store of %s\n",
                     archive.c_str());
        return false;
    }
    storage::TAFSFile* file = store->CreateNewFile(name, message.GetIndexDescription(), attribute);
    if (!file) {
        std::fprintf(stderr, "vorlix-archive-entry: cannot create %s\n", name.c_str());
        return false;
    }
    try {
        message.SaveToFile(file);
    } catch (...) {
        storage::DropStoreEntry(*store, file);
        throw;
    }
    return store->CloseFile(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: vorlix-archive-entry DIR ARCHIVE NAME ATTRIBUTE FILE\n");
        return 2;
    }
    try {
        storage::TAFSDatabase database(std::string(argv[1]) + "/database");
        storage::SetMessageDatabase(&database);
        const bool written =
            WriteEntry(database, argv[2], argv[3], storage::StrToIntDef(argv[4], 0), argv[5]);
        storage::SetMessageDatabase(nullptr);
        return written ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix-archive-entry: %s\n", e.what());
        return 1;
    }
}
