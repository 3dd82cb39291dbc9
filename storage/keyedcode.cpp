// keyedcode.cpp - SHA-256, HMAC-SHA-256 and the server's code key.
#include "storage/keyedcode.h"

#include "platform/files.h"
#include "platform/random.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace vorlix::storage {

namespace {

// One constant a round, used with the schedule word of the same index, so the order counts as much
// as the values. A single changed digit changes the digests, and codes already mailed would no
// longer match.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. The calls here pass 2 to 25.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Works one 64-byte block into the eight state words. Blocks have to come in message order,
// because each starts from the state the one before left.
void Compress(std::uint32_t state[8], const std::uint8_t block[64]) {
    std::uint32_t w[64];
    // Each group of four bytes is read first byte highest, whatever the host's byte order: 61 62
    // 63 80 becomes 0x61626380. Widening before the shift keeps a byte of 0x80 or more out of an
    // int's sign bit.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    // The other 48 words each depend on words up to 16 places back, so they are made in rising
    // order. The sums are meant to wrap at 32 bits.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The letters move down from h to a, so each takes its neighbour's value from before this
        // round. Both t1 and t2 are complete by now, and e needs the old d, so it is set before d
        // changes.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state it began with, not stored over it; that is why the
    // rounds work on copies.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// 64 hexadecimal digits (a line end after them allowed) as the 32 key bytes; false otherwise.
bool ParseKey(std::string_view text, std::string& key) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.size() != 64)
        return false;
    // Cleared only after the length fits. A bad digit further on leaves some bytes in key, so
    // callers use it only when the result is true.
    key.clear();
    for (std::size_t i = 0; i < 64; i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            // The first digit of a pair is the high one: "7f" gives 7 * 16 + 15 = 127.
            value = value * 16 + digit;
        }
        key += static_cast<char>(value);
    }
    return true;
}

std::mutex& KeysLock() {
    static std::mutex lock;
    return lock;
}

// Raw 32-byte keys by database folder. The map has no lock of its own, so callers hold KeysLock
// while they use it.
std::map<std::string, std::string>& Keys() {
    static std::map<std::string, std::string> keys;
    return keys;
}

// Reads the key file, or writes a new one exclusively (another process that wrote one first
// wins, and its key is read).
std::string LoadOrCreateKey(const std::string& databaseRoot) {
    const std::string path = platform::ToHostPath(databaseRoot, kCodeKeyFile);
    // A pass that finds a damaged file, or loses the race to create one, goes round again to look
    // at the path afresh. Three passes bound this when the file keeps changing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (platform::FileExists(path)) {
            std::string key;
            if (ParseKey(platform::ReadWholeFile(path), key))
                return key;
            // Damaged: set aside (never overwritten) and drawn again.
            StorageLogException("the code key file is damaged; a new key is drawn",
                                "Reading the code key");
            platform::RenameFile(path, platform::ToHostPath(databaseRoot, kCodeKeyDamagedFile));
            continue;
        }
        std::uint8_t bytes[32];
        platform::FillRandom(bytes, sizeof bytes);
        platform::MakeFolderTree(platform::ParentFolder(path));
        try {
            platform::TAtomicFile file(path, platform::kPrivateFileMode);
            // 64 lower-case digits and a line end, 66 characters in all; ParseKey drops the line
            // end before it checks the length.
            file.Write(HexText(bytes, sizeof bytes) + "\r\n");
            file.CommitNoReplace();
            // The length is given because a random key may hold zero bytes, which would cut a C
            // string short.
            return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
        } catch (const std::system_error& e) {
            // An existing file means that another process was first, and the next pass reads its
            // key. Other failures, such as a full disk, go to the caller at once.
            if (e.code() != std::errc::file_exists)
                throw;
        }
    }
    throw std::runtime_error("the code key could not be kept");
}

} // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t size, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

TSha256::TSha256()
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      m_block{} {}

// Tops up a partly filled block first, then hashes whole blocks straight from the input and keeps
// the rest. With 60 bytes waiting and 10 given, 4 complete the block and 6 are kept.
void TSha256::Update(std::string_view data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t size = data.size();
    m_length += size;
    if (m_filled > 0) {
        const std::size_t take = std::min(size, sizeof m_block - m_filled);
        std::memcpy(m_block + m_filled, bytes, take);
        m_filled += take;
        bytes += take;
        size -= take;
        // Still short of a block. Going on would copy to the start of m_block and set m_filled to
        // 0, losing the bytes kept there.
        if (m_filled < sizeof m_block)
            return;
        Compress(m_state, m_block);
        m_filled = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64)
        Compress(m_state, bytes);
    std::memcpy(m_block, bytes, size);
    m_filled = size;
}

TSha256Digest TSha256::Final() {
    // The last block: the rest, the 0x80 mark, zeros, and the bit length in 64 bits.
    std::uint8_t tail[128] = {};
    std::memcpy(tail, m_block, m_filled);
    tail[m_filled] = 0x80;
    // The mark and the length need 9 bytes after the rest: 55 bytes still fit one block (55 + 9 =
    // 64), 56 need a second.
    const std::size_t tailSize = m_filled + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = m_length * 8;
    // The length goes in backwards from the last byte, so its highest byte comes first, as in the
    // words Compress reads.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    Compress(m_state, tail);
    if (tailSize == 128)
        Compress(m_state, tail + 64);
    TSha256Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * k));
    return digest;
}

TSha256Digest Sha256(std::string_view data) {
    TSha256 hash;
    hash.Update(data);
    return hash.Final();
}

TSha256Digest HmacSha256(std::string_view key, std::string_view data) {
    std::string block(64, '\0');
    // A key over 64 bytes is replaced by its 32-byte digest; a shorter one keeps the zeros behind
    // it. Exactly 64 bytes are taken as they are.
    if (key.size() > 64) {
        const TSha256Digest hashed = Sha256(key);
        std::memcpy(block.data(), hashed.data(), hashed.size());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::string inner(64, '\0');
    std::string outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    inner.append(data);
    const TSha256Digest innerDigest = Sha256(inner);
    outer.append(reinterpret_cast<const char*>(innerDigest.data()), innerDigest.size());
    return Sha256(outer);
}

std::string KeyedCodeWithKey(std::string_view key, std::string_view purpose,
                             std::string_view text) {
    std::string data(purpose);
    // The zero byte marks where the purpose ends. Without it "ab" with "c" and "a" with "bc" would
    // give the same code.
    data += '\0';
    data.append(text);
    const TSha256Digest digest = HmacSha256(key, data);
    return HexText(digest.data(), 4, true);
}

std::string CodeKey(const std::string& databaseRoot) {
    // Held while the key file is read or made, so two threads cannot both create one. When that
    // throws, nothing is stored and the next call tries again.
    std::lock_guard lock(KeysLock());
    auto found = Keys().find(databaseRoot);
    if (found != Keys().end())
        return found->second;
    std::string key = LoadOrCreateKey(databaseRoot);
    Keys()[databaseRoot] = key;
    return key;
}

std::string KeyedCode(std::string_view purpose, std::string_view text) {
    TAFSDatabase* database = MessageDatabase();
    if (!database)
        throw std::runtime_error("no database for the code key");
    return KeyedCodeWithKey(CodeKey(database->HostRoot()), purpose, text);
}

void ForgetCodeKeys() {
    std::lock_guard lock(KeysLock());
    Keys().clear();
}

} // namespace vorlix::storage
