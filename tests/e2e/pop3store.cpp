// pop3store.cpp - vorlix-pop3-store: puts messages into a mailbox store of a test database the
// way local delivery stores them ("Return-Path: <sender>" as the first header line), so that
// the POP3 tests have mail to read without the SMTP road.
//
//   vorlix-pop3-store DIR MAILBOX SENDER FILE...
//
// DIR is the folder vorlix-testdb prepared (the database is DIR/database/); each FILE holds one
// message (header, empty line, body); its lines end at LF, a CR before the LF is dropped; a
// last line without a line end is a line too. The server must not run meanwhile: the store's
// locks are those of one process. Prints the entry name of each message, one a line.
//
// Exit codes: 0 done, 1 a message could not be stored, 2 a bad command line.
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace vorlix;

bool StoreFile(const std::string& mailbox, const std::string& sender, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vorlix-pop3-store: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    storage::TMailMessage message;
    message.SetSender(sender);
    message.AddRecipient(mailbox);
    message.AddLine("Return-Path: <" + sender + ">");
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (end > start && bytes[end - 1] == '\r' && end != bytes.size()) {
            --end;
        }
        message.AddLine(bytes.substr(start, end - start));
        start = next;
    }
    if (!message.SaveToStore("mail\\inbox\\" + mailbox + "\\", true)) {
        std::fprintf(stderr, "vorlix-pop3-store: cannot store %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", message.GetName().c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: vorlix-pop3-store DIR MAILBOX SENDER FILE...\n");
        return 2;
    }
    try {
        storage::TAFSDatabase database(std::string(argv[1]) + "/database");
        storage::SetMessageDatabase(&database);
        int result = 0;
        for (int i = 4; i < argc; ++i) {
            if (!StoreFile(argv[2], argv[3], argv[i])) {
                result = 1;
            }
        }
        storage::SetMessageDatabase(nullptr);
        return result;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix-pop3-store: %s\n", e.what());
        return 1;
    }
}
