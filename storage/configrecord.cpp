// configrecord.cpp - the codec of the configuration stream.
#include "storage/configrecord.h"

#include <bit>
#include <mutex>
#include <random>

namespace vorlix::storage {

namespace {

// Stored texts are below this length.
constexpr std::size_t kMaxTextBytes = static_cast<std::size_t>(kMaxStreamString) - 1;
// Recursive records (the mail-group tree) nest at most this deep.
constexpr int kMaxNesting = 200;

// The value a scrambled character is combined with, from the text's length only.
std::uint8_t ScrambleKey(std::size_t length) {
    // Only the low byte of the sum is kept. A length of 1 gives 0x9D + 0x5A = 0xF7, a length of 2
    // gives 0x194, cut to 0x94. Stored texts depend on this formula, so changing it makes them
    // unreadable.
    return static_cast<std::uint8_t>((length * 0x9Du + 0x5Au) & 0xFFu);
}

// Lower-case digits give -1 as well, because ScrambleText writes upper case only; UnscrambleText
// then takes the text as not scrambled.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::mutex g_randomLock;
// Call with g_randomLock held: every draw changes the engine's state, which all threads share. The
// engine is seeded once, on the first call.
std::mt19937& RandomEngine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

} // namespace

bool IsConfigVersionSupported(std::uint32_t stored) {
    const auto s = static_cast<std::int32_t>(stored);
    // The legacy marker is negative as a signed number, so the range test rejects it and it needs
    // its own comparison.
    return (s >= 257 && s <= static_cast<std::int32_t>(kConfigVersion)) ||
           stored == kLegacyConfigMarker;
}

bool IsConfigVersionAtLeast(std::uint32_t stored, std::uint32_t needed) {
    // Compared unsigned, the marker exceeds every real version and would pass all gates. Answering
    // false sends ReadItems to the older form or the default of each gated item.
    if (stored == kLegacyConfigMarker)
        return false;
    return stored >= needed;
}

std::string ScrambleText(std::string_view text) {
    if (text.empty() || text.front() == '=')
        return std::string(text);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The key comes from the plain length, which UnscrambleText recovers from the digit count. "A"
    // (0x41) has key 0xF7, and 0x41 ^ 0xF7 = 0xB6, so it is stored as "=B6".
    const std::uint8_t key = ScrambleKey(text.size());
    std::string out;
    out.reserve(1 + 2 * text.size());
    out.push_back('=');
    for (const char c : text) {
        // The character goes through an unsigned byte so that one above 0x7F is not sign-extended
        // and b >> 4 stays a valid index, 0 to 15.
        const auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ key);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string UnscrambleText(std::string_view text) {
    // A scrambled text has odd length, one "=" plus two digits per character; an even length means
    // plain text.
    if (text.empty() || text.front() != '=' || text.size() % 2 == 0)
        return std::string(text);
    const std::size_t n = (text.size() - 1) / 2;
    const std::uint8_t key = ScrambleKey(n);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = HexValue(text[1 + 2 * i]);
        const int lo = HexValue(text[2 + 2 * i]);
        // One bad digit returns the whole input, dropping what was decoded so far, so the result
        // is never half decoded.
        if (hi < 0 || lo < 0)
            return std::string(text);
        out.push_back(static_cast<char>(static_cast<std::uint8_t>((hi << 4) | lo) ^ key));
    }
    return out;
}

void StreamWriteScrambled(std::string_view text, platform::TStream* stream) {
    StreamWriteString(ScrambleText(text), stream);
}

std::string StreamReadScrambled(platform::TStream* stream) {
    std::string text;
    StreamReadString(text, stream);
    return UnscrambleText(text);
}

// A second run changes nothing, since scrambled lines begin with "=" and empty ones stay empty.
void ScrambleAll(platform::TStrings& lines) {
    for (int i = 0; i < lines.GetCount(); ++i)
        lines.Put(i, ScrambleText(lines.Get(i)));
}

void UnscrambleAll(platform::TStrings& lines) {
    for (int i = 0; i < lines.GetCount(); ++i)
        lines.Put(i, UnscrambleText(lines.Get(i)));
}

// ---- TConfigReader ---------------------------------------------------------------------------

void TConfigReader::Invalid() {
    throw platform::EStreamError(kStreamInvalidData);
}

TConfigReader::TNest::TNest(TConfigReader& reader) : m_reader(reader) {
    if (++m_reader.m_depth > kMaxNesting) {
        // A constructor that throws gets no destructor call, so the level is given back here.
        // Level 200 still passes; level 201 throws.
        --m_reader.m_depth;
        Invalid();
    }
}

// Read may deliver fewer bytes than asked, so the loop continues until count is used up. A result
// of zero or less before that is invalid data.
void TConfigReader::ReadBytes(void* to, std::size_t count) {
    auto* p = static_cast<char*>(to);
    while (count > 0) {
        const std::int64_t n = m_stream.Read(p, static_cast<std::int64_t>(count));
        if (n <= 0)
            Invalid();
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::int32_t TConfigReader::ReadInt32() {
    unsigned char b[4];
    ReadBytes(b, 4);
    // Building the value from single bytes makes it independent of the machine's byte order: 33 01
    // 00 00 reads as 0x133, or 307.
    const std::uint32_t v = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                            (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    return static_cast<std::int32_t>(v);
}

std::uint8_t TConfigReader::ReadByte() {
    std::uint8_t b = 0;
    ReadBytes(&b, 1);
    return b;
}

TDateTime TConfigReader::ReadDateTime() {
    unsigned char b[8];
    ReadBytes(b, 8);
    std::uint64_t v = 0;
    // Starts at the most significant byte, b[7], so that b[0] ends up lowest, matching
    // WriteDateTime.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return std::bit_cast<double>(v);
}

std::string TConfigReader::ReadString() {
    std::string text;
    StreamReadString(text, &m_stream);
    return text;
}

TConfigLines TConfigReader::ReadStrings() {
    const std::unique_ptr<TStreamStringList> list = TStreamStringList::CreateFromStream(m_stream);
    TConfigLines lines;
    const int count = list->GetCount();
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        lines.push_back(list->Get(i));
    return lines;
}

TConfigLines TConfigReader::ReadScrambledStrings() {
    TConfigLines lines = ReadStrings();
    for (std::string& line : lines)
        line = UnscrambleText(line);
    return lines;
}

// Treating a negative count as zero lets callers loop on the result or reserve with it without a
// sign check.
std::int32_t TConfigReader::ReadCount() {
    const std::int32_t n = ReadInt32();
    return n < 0 ? 0 : n;
}

// ---- TConfigWriter ---------------------------------------------------------------------------

void TConfigWriter::WriteBytes(const void* from, std::size_t count) {
    m_stream.WriteBuffer(from, static_cast<std::int64_t>(count));
}

void TConfigWriter::WriteInt32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    WriteBytes(b, 4);
}

void TConfigWriter::WriteDateTime(TDateTime value) {
    std::uint64_t v = std::bit_cast<std::uint64_t>(value);
    unsigned char b[8];
    // Emits the lowest byte first: 1.0 is 0x3FF0000000000000 and is stored as six zero bytes, then
    // F0 3F.
    for (unsigned char& byte : b) {
        byte = static_cast<unsigned char>(v);
        v >>= 8;
    }
    WriteBytes(b, 8);
}

void TConfigWriter::WriteString(std::string_view text) {
    StreamWriteString(text.substr(0, kMaxTextBytes), &m_stream);
}

void TConfigWriter::WriteStrings(const TConfigLines& lines) {
    TStreamStringList list;
    for (const std::string& line : lines)
        list.Add(line);
    list.WriteToStream(m_stream);
}

void TConfigWriter::WriteScrambledStrings(const TConfigLines& lines) {
    TStreamStringList list;
    for (const std::string& line : lines)
        list.Add(ScrambleText(line));
    list.WriteToStream(m_stream);
}

// ---- Shared helpers --------------------------------------------------------------------------

std::uint32_t ConfigRandom(std::uint32_t bound) {
    std::lock_guard lock(g_randomLock);
    // Both ends of the distribution are inclusive, hence bound - 1: a bound of 6 draws 0 to 5. A
    // bound of 0 would wrap to the full 32-bit range.
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(RandomEngine());
}

std::uint32_t ConfigRandom32() {
    std::lock_guard lock(g_randomLock);
    return static_cast<std::uint32_t>(RandomEngine()());
}

// Multiplies unsigned because signed overflow is undefined in C++. 40,000,000 * 60 = 2,400,000,000
// wraps to -1,894,967,296.
std::int32_t WrapMultiply(std::int32_t value, std::int32_t factor) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) *
                                     static_cast<std::uint32_t>(factor));
}

// The target is not cleared first, so lines already in it stay ahead of the new ones.
void FillList(const TConfigLines& lines, platform::TStrings& list) {
    for (const std::string& line : lines)
        list.Add(line);
}

} // namespace vorlix::storage
