// keyedcode.h - codes that only this server can make: SHA-256 and HMAC-SHA-256 (our own small
// code), and KeyedCode, the first four bytes of HMAC-SHA-256 under the server's code key over
// a purpose word, a zero byte and a text, written as 8 upper-case hexadecimal digits.
//
// The lists mail such codes out and take them back as proof (a subscription confirmation, an
// address check that bounced, a moderator's approval): a stranger who knows the address cannot
// compute one. Each use has its own purpose word, so a code made for one never passes another.
//
// The key: 32 bytes drawn from the kernel's random source at first use and kept in
// "configuration\codekey" below the database directory (64 hexadecimal digits, mode 0600,
// created exclusively, so two processes on one database agree on one key). It is not part of
// the configuration stream or its INI export, and never logged. A damaged key file is moved
// aside to "configuration\codekey.bad" and a new key drawn (codes mailed before then fail).
//
// Any thread: the keys read are kept per database folder under one lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::storage {

using TSha256Digest = std::array<std::uint8_t, 32>;

TSha256Digest Sha256(std::string_view data);

// The bytes as hexadecimal digits, two a byte (lower case unless upper).
std::string HexText(const std::uint8_t* bytes, std::size_t size, bool upper = false);

// SHA-256 of data given in pieces (a large message read forward).
class TSha256 {
public:
    TSha256();
    void Update(std::string_view data);
    // The digest of everything given; the object is spent.
    TSha256Digest Final();

private:
    std::uint32_t m_state[8];
    std::uint8_t m_block[64];
    std::size_t m_filled = 0;
    std::uint64_t m_length = 0;
};
TSha256Digest HmacSha256(std::string_view key, std::string_view data);

// The purpose words in use.
inline constexpr const char* kCodeConfirm = "confirm";
inline constexpr const char* kCodeCheck = "check";
inline constexpr const char* kCodeApprove = "approve";

inline constexpr const char* kCodeKeyFile = "configuration\\codekey";
inline constexpr const char* kCodeKeyDamagedFile = "configuration\\codekey.bad";

// The code under a given key (tests, and the form of every code).
std::string KeyedCodeWithKey(std::string_view key, std::string_view purpose, std::string_view text);
// The code under the key of the message database (storage::MessageDatabase); throws
// std::runtime_error when there is none, std::system_error when the key cannot be kept.
std::string KeyedCode(std::string_view purpose, std::string_view text);
// The key of the database below that host folder, drawn and written when missing.
std::string CodeKey(const std::string& databaseRoot);
// Forgets the keys read so far (a test's reload).
void ForgetCodeKeys();

} // namespace vorlix::storage
