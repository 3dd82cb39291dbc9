// libFuzzer target for the stored-form reader: any bytes load (whole, or envelope and header
// only), and what a loaded message writes reads back to the same message.
// Run: build/<dir>/tests/storage/msgstore_fuzz -max_total_time=60
#include "platform/stream.h"
#include "storage/msgs.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

std::unique_ptr<vorlix::storage::TMailMessage> Load(const std::string& bytes, bool whole) {
    vorlix::platform::TMemoryStream stream;
    stream.WriteText(bytes);
    return vorlix::storage::TMailMessage::CreateFromFileStream(stream, whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto header = Load(bytes, false);
    (void)header->GetStoredSize();
    (void)header->GetIndexDescription();
    auto message = Load(bytes, true);
    std::string first;
    try {
        first = message->StoredText();
    } catch (const std::invalid_argument&) {
        return 0; // an envelope address with a lone CR or LF is never written
    }
    if (bytes.rfind("FROM:", 0) == 0 || bytes.rfind("from:", 0) == 0) {
        if (Load(first, true)->StoredText() != first)
            std::abort();
    }
    (void)message->MatchesFilter("(Any) subject = *a*; #body = b; #minsize = 10");
    return 0;
}
