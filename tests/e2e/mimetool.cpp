// mimetool.cpp - vorlix-mime: the MIME helpers (mail/mime.h) on one message in its stored form,
// loaded as the server loads a queue file (a body over 80,000 bytes stays in a file).
//
//   vorlix-mime FILE [--delete TYPE] [--out OUT]
//
// Prints "boundary: B", "types: T" and "in-file: 0|1" of the message as loaded; with --delete
// the parts whose Content-Type holds TYPE are deleted through the installed mail services (the
// way the scripting library reaches them); with --out the message's lines (header and body,
// without the envelope) are written to OUT, each ended by CR LF.
//
// Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "mail/mailservices.h"
#include "mail/mime.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;

constexpr const char* kUsage = "usage: vorlix-mime FILE [--delete TYPE] [--out OUT]\n";

int Run(int argc, char** argv) {
    std::string type;
    std::string out;
    bool deleting = false;
    const std::string file =
        testtools::WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
            if (arg == "--delete") {
                type = value();
                deleting = true;
            } else if (arg == "--out") {
                out = value();
            } else {
                return false;
            }
            return true;
        });
    if (file.empty())
        throw testtools::TUsageError("FILE is missing");
    platform::TFileStream stream(file, platform::fmOpenRead | platform::fmShareDenyNone);
    auto message = storage::TMailMessage::CreateFromFileStream(stream, true);
    std::printf("boundary: %s\ntypes: %s\nin-file: %d\n", mail::GetMimeBoundary(*message).c_str(),
                mail::GetMimePartTypes(*message).c_str(), message->IsBodyInFile() ? 1 : 0);
    if (deleting) {
        mail::TRouterMailServices services;
        storage::SetMailServices(&services);
        storage::MailServices().DeleteMimeParts(type, *message);
        storage::SetMailServices(nullptr);
    }
    if (!out.empty()) {
        platform::TFileStream target(out, platform::fmCreate);
        const int count = message->GetLineCount();
        for (int i = 0; i < count; ++i) {
            const std::string line = message->GetLine(i) + "\r\n";
            target.Write(line.data(), static_cast<std::int64_t>(line.size()));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return testtools::RunTool("vorlix-mime", kUsage, [&] { return Run(argc, argv); });
}
