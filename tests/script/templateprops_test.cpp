// templateprops_test.cpp - the template property file: the "~" fallback, declared properties
// with their options and notes, replacing and erasing entries, and the file written back.
#include "script/templateprops.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "script/templts.h"
#include "tests/support/tempfolder.h"

namespace vorlix::script {
namespace {

// Gives each test a scratch database folder of its own, so the property file does not exist until
// a test writes it directly or through Save.
class TemplatePropertiesTest : public ::testing::Test {
protected:
    std::string File() { return m_host.HostPath("templates\\props.ini"); }
    // The templates folder is made first, since a new scratch folder does not have it yet.
    void Write(const std::string& text) {
        platform::MakeFolderTree(platform::ParentFolder(File()));
        platform::WriteFileAtomic(File(), text);
    }

    testsupport::TTempFolder m_folder{"vorlix-props"};
    TFolderScriptHost m_host{m_folder.Path()};
};

TEST_F(TemplatePropertiesTest, ReadsEntriesWithTheFallbackBeforeTheTilde) {
    // A template's section holds a count and the numbered names of its properties; the options and
    // notes of each property sit in a section named template, slash, property.
    Write("[weekly]\r\n"
          "Description=Weekly report\r\n"
          "ClassType=LIST\r\n"
          "Properties=2\r\n"
          "Property0=Day\r\n"
          "Property1=Format\r\n"
          "\r\n"
          "[weekly/Day]\r\n"
          "Options=\"Monday\", Tuesday Friday\r\n"
          "Notes=When the report goes\r\n"
          "\r\n"
          "[weekly/Format]\r\n"
          "Options=?,text\r\n"
          "\r\n"
          "[weekly~list2]\r\n"
          "Description=Only for list2\r\n");
    auto props = TTemplateProperties::Open("templates\\", &m_host);
    // There is no section for "weekly~list1", so the part before the tilde is used.
    EXPECT_EQ(props->SectionOf("weekly~list1"), "weekly");
    // Sections are matched without regard to case, and the answer keeps the spelling of the
    // question, not that of the file.
    EXPECT_EQ(props->SectionOf("WEEKLY~list2"), "WEEKLY~list2");
    EXPECT_EQ(props->SectionOf("monthly~list1"), "");
    EXPECT_EQ(props->Description("weekly~list1"), "Weekly report");
    EXPECT_EQ(props->ClassType("weekly~list1"), "LIST");
    EXPECT_EQ(props->Description("weekly~list2"), "Only for list2");
    // The fallback chooses a whole section, not single entries: once "weekly~list2" exists,
    // nothing missing from it is taken from "weekly".
    EXPECT_EQ(props->ClassType("weekly~list2"), "") << "its own section has no class";

    const auto declared = props->Properties("weekly~list1");
    ASSERT_EQ(declared.size(), 2u);
    EXPECT_EQ(declared[0].Name, "Day");
    EXPECT_EQ(declared[0].Notes, "When the report goes");
    // Commas and blanks both separate options, and quotes are removed, so this text gives three
    // values.
    EXPECT_EQ(TTemplateProperties::OptionValues(declared[0].Options),
              (std::vector<std::string>{"Monday", "Tuesday", "Friday"}));
    EXPECT_EQ(TTemplateProperties::OptionValues(declared[1].Options),
              (std::vector<std::string>{"?", "text"}));
    EXPECT_TRUE(props->Properties("weekly~list2").empty());
    EXPECT_FALSE(props->Modified());
}

// Each stage opens the file anew, so what it checks has been through Save and not merely kept in
// memory.
TEST_F(TemplatePropertiesTest, WritesReplacesAndErases) {
    {
        auto props = TTemplateProperties::Open("templates\\", &m_host);
        props->SetDescription("bounce", "Unknown recipient");
        props->SetClassType("bounce", "MAILSLOT");
        props->SetProperties("bounce", {{"Tone", "polite, curt", "How it reads"},
                                        {"Sign", "?", ""},
                                        {"Extra", "\"a b\"", "x"}});
        props->SetDescription("list_help~list1", "Help for list1");
        props->SetDescription("list_help~list10", "Help for list10");
        props->SetDescription("list_help~list2", "Help for list2");
        props->Save();
    }
    {
        auto props = TTemplateProperties::Open("templates\\", &m_host);
        EXPECT_EQ(props->Description("bounce"), "Unknown recipient");
        EXPECT_EQ(props->ClassType("bounce"), "MAILSLOT");
        ASSERT_EQ(props->Properties("bounce").size(), 3u);
        // The options come back with their quotes, which are needed to keep "a b" a single value.
        EXPECT_EQ(props->Properties("bounce")[2].Options, "\"a b\"");
        // Fewer properties: the old names and sections go.
        props->SetProperties("bounce", {{"Tone", "warm", "Reads warmly"}});
        // Setting an empty class removes the entry; the text check below finds no ClassType line
        // at all.
        props->SetClassType("bounce", "");
        // The star matches any ending, so the sections of list1 and list10 both go while list2
        // stays.
        props->EraseSections("list_help~list1*");
        props->Save();
    }
    const std::string text = platform::ReadWholeFile(File());
    EXPECT_EQ(text.find("Sign"), std::string::npos) << text;
    EXPECT_EQ(text.find("Extra"), std::string::npos) << text;
    EXPECT_EQ(text.find("ClassType"), std::string::npos) << text;
    // This search covers list10 as well, because its name begins with the same text.
    EXPECT_EQ(text.find("list1"), std::string::npos) << text;
    // The exact text also fixes the CRLF line ends and that the description directly follows the
    // section line.
    EXPECT_NE(text.find("[bounce]\r\nDescription=Unknown recipient\r\n"), std::string::npos);
    EXPECT_NE(text.find("[bounce/Tone]\r\nOptions=warm\r\nNotes=Reads warmly\r\n"),
              std::string::npos);
    auto props = TTemplateProperties::Open("templates\\", &m_host);
    ASSERT_EQ(props->Properties("bounce").size(), 1u);
    EXPECT_EQ(props->Description("list_help~list2"), "Help for list2");
    EXPECT_EQ(props->Description("list_help~list10"), "");

    TScriptHost noDatabase;
    EXPECT_THROW(TTemplateProperties::Open("templates\\", &noDatabase), std::invalid_argument);
}

// The count in the file is the largest signed 32-bit number, but the list stops at kMaxProperties.
// Only Property0 is named, yet the other entries up to the limit are still returned.
TEST_F(TemplatePropertiesTest, AHugeCountReadsAtMostTheLimit) {
    Write("[t]\r\nProperties=2147483647\r\nProperty0=A\r\n");
    auto props = TTemplateProperties::Open("templates\\", &m_host);
    const auto declared = props->Properties("t");
    ASSERT_EQ(declared.size(), static_cast<std::size_t>(TTemplateProperties::kMaxProperties));
    EXPECT_EQ(declared[0].Name, "A");
}

} // namespace
} // namespace vorlix::script
