// In-memory INI files: the file format as read and written (exact bytes), the read and write
// rules, refused names, write-back only on change and atomically, and TConfigINI's forms.
#include "storage/extini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "storage/dates.h"
#include "tests/support/tempfolder.h"

using namespace vorlix::storage;
namespace fs = std::filesystem;

namespace {

class ExtINITest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    static void WriteRaw(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string ReadRaw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    vorlix::testsupport::TTempFolder m_temp{"vorlix-ini"};
    fs::path m_folder = m_temp.Path();
};

} // namespace

TEST_F(ExtINITest, FileFormatAsReadAndWritten) {
    const std::string path = PathOf("a.ini");
    WriteRaw(path,
             "lost=1\n" // before any header: dropped
             "[Main]\n"
             "; a comment\n"
             "Name=Value\n"
             "\n"
             "  \t\n" // blank after trimming: not written back
             " spaced = x\n"
             "[Open\r\n" // no closing bracket: the name loses its last character
             "k=v\r"
             " [not a header]\n"
             "[main]\n" // a second section of the same name
             "Name=Second\n"
             "[]  \n" // trimmed to "[]": a section with an empty name
             "e=1\n");
    {
        TExtINIFile ini(path);
        EXPECT_EQ(ini.SectionCount(), 4);
        EXPECT_EQ(ini.SectionName(0), "Main");
        EXPECT_EQ(ini.SectionName(1), "Ope");
        EXPECT_EQ(ini.SectionName(2), "main");
        EXPECT_EQ(ini.SectionName(3), "");
        EXPECT_EQ(ini.SectionName(4), "");
        EXPECT_EQ(ini.SectionName(-1), "");
        EXPECT_EQ(ini.ReadString("MAIN", "name", "d"), "Value");  // the first section wins
        EXPECT_EQ(ini.ReadString("main", " spaced ", "d"), " x"); // names are not trimmed
        EXPECT_EQ(ini.ReadString("main", "spaced", "d"), "");
        EXPECT_EQ(ini.ReadString("Ope", "k", "d"), "v");
        EXPECT_EQ(ini.ReadString("Open", "k", "d"), "d");
        EXPECT_EQ(ini.GetSection("Ope").Get(1), " [not a header]");
        ini.WriteString("main", "Added", "1"); // forces a write-back
    }
    EXPECT_EQ(ReadRaw(path), "[Main]\r\n; a comment\r\nName=Value\r\n spaced = x\r\nAdded=1\r\n\r\n"
                             "[Ope]\r\nk=v\r\n [not a header]\r\n\r\n"
                             "[main]\r\nName=Second\r\n\r\n"
                             "[]\r\ne=1\r\n\r\n");
}

TEST_F(ExtINITest, ReadRules) {
    const std::string path = PathOf("r.ini");
    WriteRaw(path, "[S]\r\nnum=42\r\nbad=4x\r\nzero=0\r\nfalse=false\r\nempty=\r\neq=a=b\r\n");
    TExtINIFile ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "num", -1), 42);
    EXPECT_EQ(ini.ReadInteger("S", "bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "missing", -1), -1);
    EXPECT_EQ(ini.ReadInteger("T", "num", -1), -1);
    EXPECT_FALSE(ini.ReadBool("S", "zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "false", false));
    EXPECT_TRUE(ini.ReadBool("S", "empty", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", false)); // a missing name in a section: true
    EXPECT_FALSE(ini.ReadBool("T", "x", false));      // a missing section: the default
    EXPECT_EQ(ini.ReadString("S", "eq", ""), "a=b");
    EXPECT_EQ(ini.ReadString("S", "missing", "def"), "");
    EXPECT_EQ(ini.ReadString("T", "missing", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("s"));
    EXPECT_FALSE(ini.SelectSection("T", false));
    EXPECT_EQ(ini.SectionCount(), 1);
    EXPECT_FALSE(ini.Modified());
}

TEST_F(ExtINITest, WriteRulesAndRefusedNames) {
    const std::string path = PathOf("sub/dir/w.ini"); // folders are made
    TExtINIFile ini(path);
    EXPECT_TRUE(fs::is_directory(m_folder / "sub" / "dir"));
    ini.WriteString("S", "a", "1");
    ini.WriteInteger("S", "b", -7);
    ini.WriteBool("S", "c", false);
    ini.WriteString("S", "A", "replaced");
    ini.WriteString("S", "b", ""); // an empty value removes the line
    ini.WriteString("S", "multi", "line one\r\nline two");
    EXPECT_EQ(ini.GetSection("S").Text(), "A=replaced\r\nc=0\r\nmulti=line one  line two\r\n");

    EXPECT_THROW(ini.WriteString("S", "k=v", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "k\n", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "[k", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("bad\r\nsection", "k", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("", "k", "1"), std::invalid_argument);
    EXPECT_THROW(ini.GetSection("x\ny"), std::invalid_argument);
    EXPECT_EQ(ini.SectionCount(), 1); // nothing was created by a refused write
    ini.WriteString("S", " [k", "1"); // a blank before "[" keeps it an ordinary line
    ini.UpdateFile();

    TExtINIFile again(path);
    EXPECT_EQ(again.ReadString("S", " [k", ""), "1");
    EXPECT_EQ(again.ReadString("S", "multi", ""), "line one  line two");
    EXPECT_EQ(again.SectionCount(), 1);
}

TEST_F(ExtINITest, DuplicateSectionsReadAndWriteTheFirst) {
    const std::string path = PathOf("d.ini");
    WriteRaw(path, "[Dup]\r\nk=1\r\n[Other]\r\nk=x\r\n[DUP]\r\nk=2\r\nonly=second\r\n");
    {
        TExtINIFile ini(path);
        EXPECT_EQ(ini.ReadString("dup", "k", ""), "1");
        EXPECT_EQ(ini.ReadString("dup", "only", "none"), ""); // the second is never searched
        ini.WriteString("Dup", "k", "one");
        EXPECT_FALSE(ini.SelectSection("Missing", false));
        EXPECT_EQ(ini.ReadString("dup", "k", ""), "one");
    }
    EXPECT_EQ(ReadRaw(path),
              "[Dup]\r\nk=one\r\n\r\n[Other]\r\nk=x\r\n\r\n[DUP]\r\nk=2\r\nonly=second\r\n\r\n");
}

TEST_F(ExtINITest, EraseSectionsByMask) {
    const std::string path = PathOf("e.ini");
    WriteRaw(path, "[list]\r\n[list~owner]\r\n[list~owner2]\r\n[other]\r\n[LIST~OWNERX]\r\n");
    TExtINIFile ini(path);
    ASSERT_TRUE(ini.SelectSection("list~owner2", false));
    ini.EraseSections("list~owner*");
    EXPECT_EQ(ini.SectionCount(), 2);
    EXPECT_EQ(ini.SectionName(0), "list");
    EXPECT_EQ(ini.SectionName(1), "other");
    // The current section was removed: reads of its name find nothing.
    EXPECT_EQ(ini.ReadString("list~owner2", "k", "gone"), "gone");
    ini.EraseSections("*");
    EXPECT_EQ(ini.SectionCount(), 0);
}

TEST_F(ExtINITest, WrittenBackOnlyWhenChangedAndAtomically) {
    const std::string path = PathOf("c.ini");
    const std::string original = "[S]\nk=v\n\n\n"; // LF line ends: any rewrite would show
    WriteRaw(path, original);
    {
        TExtINIFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
        ini.WriteString("S", "k", "v"); // the same value: no change
        ini.WriteString("S", "absent", "");
        EXPECT_FALSE(ini.Modified());
    }
    EXPECT_EQ(ReadRaw(path), original);
    {
        TExtINIFile ini(path);
        ini.GetSection("S").Add("x=y"); // a change through the section's list counts
        EXPECT_TRUE(ini.Modified());
    }
    EXPECT_EQ(ReadRaw(path), "[S]\r\nk=v\r\nx=y\r\n\r\n");
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_folder))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ExtINITest, FailedWriteLeavesOldStateAndCanBeRetried) {
    const std::string path = PathOf("f.ini");
    TExtINIFile ini(path);
    ini.WriteString("S", "k", "v");
    fs::create_directory(path); // a folder in the way: the rename cannot replace it
    EXPECT_THROW(ini.UpdateFile(), std::system_error);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(ini.Modified());
    fs::remove(path);
    ini.UpdateFile();
    EXPECT_EQ(ReadRaw(path), "[S]\r\nk=v\r\n\r\n");
    EXPECT_FALSE(ini.Modified());
}

TEST_F(ExtINITest, ConfigINIForms) {
    vorlix::platform::ManualClock clock(DateTimeToTimePoint(EncodeDate(2024, 3, 5)));
    vorlix::platform::SetClockForTest(&clock);
    const std::string path = PathOf("cfg.ini");
    {
        TConfigINI ini(path);
        const std::uint8_t bytes[] = {1, 171};
        ini.WriteBinary("S", "bin", 2, bytes);
        EXPECT_EQ(ini.ReadString("S", "bin", ""), "01AB");
        std::uint8_t two[2] = {0, 0};
        ini.ReadBinary("S", "bin", 2, two);
        EXPECT_EQ(two[0], 1);
        EXPECT_EQ(two[1], 171);
        std::uint8_t three[3] = {9, 9, 9};
        ini.ReadBinary("S", "bin", 3, three);
        EXPECT_EQ(three[0], 9);
        ini.WriteString("S", "lower", " 0aff ");
        ini.ReadBinary("S", "lower", 2, two); // lower-case letters read as the digit 0
        EXPECT_EQ(two[0], 0x00);
        EXPECT_EQ(two[1], 0x00);

        const TDateTime moment = EncodeDate(2026, 12, 15) + EncodeTime(8, 30, 0, 0);
        ini.WriteDateTime("S", "when", moment);
        EXPECT_EQ(ini.ReadString("S", "when", ""), "15/12/2026 08:30:00");
        TDateTime read = 0;
        ini.ReadDateTimeInto("S", "when", read);
        EXPECT_DOUBLE_EQ(read, moment);
        ini.WriteDateTime("S", "when", 0); // out of range: the key goes
        EXPECT_EQ(ini.GetSection("S").IndexOfName("when"), -1);
        read = 123.0;
        ini.ReadDateTimeInto("S", "when", read);
        EXPECT_EQ(read, 123.0);
        ini.WriteString("S", "impossible", "31/02/2024 00:00:00");
        ini.ReadDateTimeInto("S", "impossible", read);
        EXPECT_EQ(read, 123.0);

        int number = 5;
        bool flag = false;
        std::string text = "keep";
        ini.ReadIntegerInto("Missing", "n", number);
        ini.ReadBoolInto("Missing", "b", flag);
        ini.ReadStringInto("Missing", "t", text);
        EXPECT_EQ(number, 5);
        EXPECT_FALSE(flag);
        EXPECT_EQ(text, "keep");
        ini.ReadIntegerInto("S", "n", number); // an existing section: the integer stays,
        ini.ReadBoolInto("S", "b", flag);      // the boolean becomes true,
        ini.ReadStringInto("S", "t", text);    // the text becomes empty
        EXPECT_EQ(number, 5);
        EXPECT_TRUE(flag);
        EXPECT_EQ(text, "");
    }
    vorlix::platform::SetClockForTest(nullptr);
}
