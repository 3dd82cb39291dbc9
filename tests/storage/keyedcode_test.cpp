// keyedcode_test.cpp - SHA-256 and HMAC-SHA-256 against the published vectors and Python's
// hmac, the keyed code's form and purposes, and the key file: private, made once, the same codes
// after a reload, set aside when damaged, and not in the configuration's INI export.
#include "storage/keyedcode.h"

#include "platform/process.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorlix::storage {
namespace {

// Hex turns a digest into text that can be compared with lowercase literals, and Bytes builds the
// long or repeated inputs. The tests without a fixture need no database: they check the plain
// hash, whole and in pieces, then the keyed hash, then the short code against a Python process.
// The KeyFileTest cases install a temporary database first, because KeyedCode is given neither a
// key nor a path. They call ForgetCodeKeys when the next code must come from the file on disk and
// not from memory.
std::string Hex(const TSha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        // The high half goes first, so byte 0x0b gives "0b"; the byte is unsigned, so both indexes
        // stay within 0 to 15.
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string Bytes(std::size_t count, char c) {
    return std::string(count, c);
}

TEST(KeyedCode, Sha256Vectors) {
    EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(Hex(Sha256(Bytes(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(KeyedCode, Sha256InPiecesOfAnySizeGivesTheSameDigest) {
    // 356 bytes: five whole blocks of 64 and 36 bytes over.
    const std::string text =
        Bytes(300, 'q') + "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string whole = Hex(Sha256(text));
    // Sizes just below, at and just above the 64-byte block make pieces end inside, on and across
    // block borders; 200 puts more than three blocks into one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63},
                                    std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
        SCOPED_TRACE(piece);
        TSha256 hash;
        for (std::size_t at = 0; at < text.size(); at += piece)
            hash.Update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(Hex(hash.Final()), whole);
    }
}

TEST(KeyedCode, HmacSha256MatchesRfc4231) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    // The 131-byte keys are longer than a 64-byte block, so HMAC replaces them with their digest;
    // the 4-byte and 20-byte keys are padded instead.
    const std::vector<Case> cases = {
        {Bytes(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, '\xaa'), Bytes(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.mac);
    }
}

TEST(KeyedCode, CodesMatchPythonsHmac) {
    const std::string python = platform::FindProgram("python3");
    ASSERT_FALSE(python.empty());
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    // The pair with the empty text leaves a message of just the purpose and the zero byte.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"confirm", "anna@example.orgmail.example.org"},
        {"check", "bob@example.com"},
        {"approve", std::string("list@host") + "<id@x>"},
        {"confirm", ""},
    };
    std::string script = "import hmac, hashlib, sys\nkey = sys.argv[1].encode()\n";
    // The empty slot is filled once the script is complete. With -c, Python sees the key as
    // sys.argv[1] and the pairs from sys.argv[2] on.
    std::vector<std::string> args = {"-c", "", key};
    for (const auto& [purpose, text] : inputs) {
        args.push_back(purpose);
        args.push_back(text);
    }
    // The zero byte between purpose and text keeps "ab" with "c" apart from "a" with "bc". Four
    // digest bytes in uppercase give the eight digits of a code.
    script += "a = sys.argv[2:]\n"
              "for i in range(0, len(a), 2):\n"
              "    m = hmac.new(key, a[i].encode() + b'\\0' + a[i + 1].encode(), hashlib.sha256)\n"
              "    print(m.digest()[:4].hex().upper())\n";
    args[1] = script;
    platform::TRunOptions options;
    options.captureOutput = true;
    const auto result = platform::RunProgramAndWait(python, args, options);
    ASSERT_TRUE(result.Succeeded()) << result.output;
    std::string expected;
    for (const auto& [purpose, text] : inputs)
        expected += KeyedCodeWithKey(key, purpose, text) + "\n";
    EXPECT_EQ(result.output, expected);
}

class KeyFileTest : public ::testing::Test {
protected:
    // Keys held in memory are dropped here and in TearDown, so a key from one test does not reach
    // the next.
    void SetUp() override {
        ForgetCodeKeys();
        m_database = std::make_unique<TAFSDatabase>(m_db.Path());
        SetMessageDatabase(m_database.get());
    }
    // The installed pointer is cleared while m_database still exists, since fixture members are
    // destroyed after TearDown.
    void TearDown() override {
        SetMessageDatabase(nullptr);
        ForgetCodeKeys();
    }
    testsupport::TTempDatabase m_db;
    std::unique_ptr<TAFSDatabase> m_database;
};

TEST_F(KeyFileTest, KeyIsPrivateKeptAndPurposeBound) {
    EXPECT_FALSE(m_db.Exists(kCodeKeyFile));
    // This first request creates the key file, which was absent one line earlier.
    const std::string code = KeyedCode(kCodeConfirm, "anna@example.org");
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << code;
    EXPECT_NE(KeyedCode(kCodeCheck, "anna@example.org"), code);
    EXPECT_NE(KeyedCode(kCodeConfirm, "anne@example.org"), code);

    struct stat info {};
    ASSERT_EQ(::stat(m_db.File(kCodeKeyFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string stored = m_db.Read(kCodeKeyFile);
    EXPECT_EQ(stored.size(), 66u) << "64 hexadecimal digits and a line end";

    // A reload reads the same key; another database has its own.
    ForgetCodeKeys();
    EXPECT_EQ(KeyedCode(kCodeConfirm, "anna@example.org"), code);
    EXPECT_EQ(m_db.Read(kCodeKeyFile), stored);
    testsupport::TTempDatabase other;
    EXPECT_NE(CodeKey(other.Path()), CodeKey(m_db.Path()));
}

// The unreadable text must survive byte for byte under the other name, while a new key file takes
// its place and the caller still gets a code.
TEST_F(KeyFileTest, DamagedKeyIsSetAsideAndReplaced) {
    m_db.Write(kCodeKeyFile, "not a key\r\n");
    const std::string code = KeyedCode(kCodeConfirm, "anna@example.org");
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(m_db.Read(kCodeKeyDamagedFile), "not a key\r\n");
    EXPECT_EQ(m_db.Read(kCodeKeyFile).size(), 66u);
}

TEST_F(KeyFileTest, KeyIsNotInTheINIExport) {
    TConfig config(m_db.Path(), testsupport::QuietEnvironment());
    // Creates the key before the export, so there is a key that could turn up in it.
    KeyedCode(kCodeConfirm, "anna@example.org");
    std::string key = m_db.Read(kCodeKeyFile).substr(0, 64);
    const std::string file = m_db.File("export.ini");
    config.ExportToINIFile(file);
    const std::string exported = platform::ReadWholeFile(file);
    // An empty export would pass the searches below without proving anything.
    EXPECT_FALSE(exported.empty());
    EXPECT_EQ(exported.find(key), std::string::npos);
    // Searching for the first 16 digits also catches a key that was cut short or broken over
    // lines.
    EXPECT_EQ(exported.find(key.substr(0, 16)), std::string::npos);
}

} // namespace
} // namespace vorlix::storage
