// msgroundtrip - loads a stored message file whole and writes it back in the stored form, so
// that a script can check that messages made by other software survive a save and a load.
// Usage: msgroundtrip <in> <out>
#include "platform/files.h"
#include "platform/stream.h"
#include "storage/msgs.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace vorlix;
    if (argc != 3) {
        std::fprintf(stderr, "usage: msgroundtrip <in> <out>\n");
        return 2;
    }
    try {
        platform::TFileStream in(argv[1], platform::fmOpenRead | platform::fmShareDenyWrite);
        auto message = storage::TMailMessage::CreateFromFileStream(in, true);
        platform::TFileStream out(argv[2], platform::fmCreate);
        message->SaveToFileStream(&out);
        out.Flush();
        std::printf("%s: %d lines, body in file: %s\n", argv[1], message->GetLineCount(),
                    message->IsBodyInFile() ? "yes" : "no");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "msgroundtrip: %s\n", e.what());
        return 1;
    }
    return 0;
}
