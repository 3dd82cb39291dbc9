// util_fuzz_input.h - one fuzz input for the stream and INI readers, shared by the libFuzzer
// target and the short deterministic run of the normal suite. A reader may refuse its input
// only with "Stream contains invalid data"; anything else (another exception, a crash, a
// sanitizer report) is a fault.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/stream.h"
#include "storage/extini.h"
#include "storage/vfs.h"

namespace vorlix::fuzz {

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The first byte picks the reader; the rest is its input.
inline void FuzzStreamReaders(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    platform::TMemoryStream stream;
    stream.WriteBuffer(data + 1, static_cast<std::int64_t>(size - 1));
    stream.SetPosition(0);
    try {
        if (data[0] % 2 == 0) {
            auto list = storage::TStreamStringList::CreateFromStream(stream);
            // What was read writes back in the same form and reads back the same.
            platform::TMemoryStream again;
            list->WriteToStream(again);
            again.SetPosition(0);
            Require(storage::TStreamStringList::CreateFromStream(again)->Text() == list->Text());
        } else {
            // A configuration record: texts until the stream ends or is refused.
            std::string text;
            while (stream.Position() < stream.Size()) {
                storage::StreamReadString(text, &stream);
                Require(text.size() < 65536);
            }
        }
    } catch (const platform::EStreamError& e) {
        Require(std::string(e.what()) == storage::kStreamInvalidData);
    }
}

// Reads the bytes as an INI file from path and writes it back (file 1); reading file 1 and
// writing it back again must give file 1 byte for byte, unless a section has an empty name
// ("[]" reads back as an ordinary line).
inline void FuzzINIText(const std::string& path, const std::uint8_t* data, std::size_t size) {
    platform::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size));
    bool roundTrips = true;
    {
        storage::TExtINIFile ini(path);
        for (int i = 0; i < ini.SectionCount(); ++i) {
            const std::string name = ini.SectionName(i);
            if (name.empty())
                roundTrips = false;
            ini.ReadString(name, "key", "");
            ini.ReadInteger(name, "n", 0);
            ini.ReadBool(name, "b", false);
        }
        ini.WriteString("fuzz-marker", "written", "1"); // forces the write-back
        ini.UpdateFile();
    }
    if (!roundTrips)
        return;
    const std::string first = platform::ReadWholeFile(path);
    {
        storage::TExtINIFile again(path);
        again.WriteString("fuzz-marker", "written", "2");
        again.WriteString("fuzz-marker", "written", "1");
        again.UpdateFile();
    }
    Require(platform::ReadWholeFile(path) == first);
}

} // namespace vorlix::fuzz
