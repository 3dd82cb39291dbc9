// newsgroupdialogs_test.cpp - the small newsgroup dialogs on a real configuration and store:
// the create dialog's warnings and the group it makes, the gateway entry's split and round
// trip, and an article's properties from a group store and from the news outbox.
#include "console/newgroup.h"
#include "console/particle.h"
#include "console/pmgate.h"

#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/support/qtfixture.h"

#include <memory>
#include <string>

namespace vorlix::console {
namespace {

// Runs three dialogs without opening them modally: each test fills or loads a form, calls its
// validate, load or apply method, and compares the widgets with the data behind them. Creating a
// group takes two steps, a name check in the form and then NewNewsgroup, which builds the object
// but leaves adding it to the caller. The gateway form edits the caller's string in place. The
// article form reads a message that the test has first saved to a store.
class NewsgroupDialogsTest : public testing::QtTest {};

TEST_F(NewsgroupDialogsTest, CreateRefusesTakenAndInvalidNames) {
    Config().AddNewsgroup(std::make_shared<storage::TConfigNewsgroup>("office.news"));
    struct Case {
        const char* name;
        const char* warning; // nullptr: accepted
    };
    // The taken name differs from the stored one only in case. The invalid ones are blank, contain
    // a space or a slash of either kind, or have a dot at an end or next to another. Capitals,
    // digits, '_' and '-' are accepted.
    const Case cases[] = {
        {"Office.News", kNewsgroupExists}, {"", kNewsgroupInvalid},      {"   ", kNewsgroupInvalid},
        {"a b", kNewsgroupInvalid},        {".x", kNewsgroupInvalid},    {"x.", kNewsgroupInvalid},
        {"a..b", kNewsgroupInvalid},       {"..", kNewsgroupInvalid},    {"a/b", kNewsgroupInvalid},
        {"a\\b", kNewsgroupInvalid},       {" Comp.Lang_2-x ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormCreateNewsGroup form(Config());
        form.EditName->setText(QString::fromLatin1(c.name));
        // Asked() keeps growing from case to case, so the checks compare against its size before
        // the call.
        const std::size_t asked = Asked().size();
        if (c.warning != nullptr)
            platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        EXPECT_EQ(form.ValidateSettings(), c.warning == nullptr);
        if (c.warning != nullptr) {
            ASSERT_EQ(Asked().size(), asked + 1);
            EXPECT_EQ(Asked().back().text, c.warning);
        } else {
            EXPECT_EQ(Asked().size(), asked);
            // An accepted name is written back to the box without its outer spaces but with its
            // capitals; lower case comes later, in NewNewsgroup.
            EXPECT_EQ(form.EditName->text(), QStringLiteral("Comp.Lang_2-x"));
        }
    }
    TFormCreateNewsGroup form(Config());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Create a new news group"));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowContextHelpButtonHint);
    testing::SaveScreenshot(form);
}

TEST_F(NewsgroupDialogsTest, CreatedGroupTakesTheDefaults) {
    Config().WithObjects([](storage::TConfigObjects& objects) {
        // The configuration may have no defaults object yet, and the lines below write through it.
        if (!objects.m_NewsgroupDefault)
            objects.m_NewsgroupDefault = std::make_shared<storage::TConfigNewsgroup>("default");
        // Three different values, so a field copied into the wrong place would show.
        objects.m_NewsgroupDefault->m_CutoffAge = 12;
        objects.m_NewsgroupDefault->m_StorageTime = 99;
        objects.m_NewsgroupDefault->m_Filter = "(Any) x";
    });
    const auto local = NewNewsgroup(Config(), "Comp.Lang", true);
    // "Comp.Lang" is lowered here, while the inherited filter keeps its capitals.
    EXPECT_EQ(local->m_Name, "comp.lang");
    EXPECT_EQ(local->m_CutoffAge, 12);
    EXPECT_EQ(local->m_StorageTime, 99);
    EXPECT_EQ(local->m_Filter, "(Any) x");
    EXPECT_TRUE(local->HasOption(storage::kNGLocalGroup));
    EXPECT_FALSE(NewNewsgroup(Config(), "other", false)->HasOption(storage::kNGLocalGroup));
    EXPECT_FALSE(Config().FindNewsgroup("comp.lang")); // the caller adds it
}

TEST_F(NewsgroupDialogsTest, GatewayEntrySplitsAndJoins) {
    struct Case {
        const char* in;
        const char* address;
        const char* to;
        const char* filter;
    };
    // The first '=' ends the address, so "box=a=b|" gives "box" and "a=b"; what follows '|' is the
    // filter. With neither sign the whole entry is the address, and "|f" has only a filter.
    const Case cases[] = {
        {"box=group@example.com|(Any) Subject: x", "box", "group@example.com", "(Any) Subject: x"},
        {"box=a=b|", "box", "a=b", ""},
        {"box", "box", "", ""},
        {"|f", "", "", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The form keeps hold of this string and ApplySettings writes into it, so it is declared
        // first and outlives the form.
        std::string entry = c.in;
        TFormPropertiesMailGate form(entry);
        form.LoadSettings();
        EXPECT_EQ(form.EditAddress->text().toStdString(), c.address);
        EXPECT_EQ(form.EditTo->text().toStdString(), c.to);
        EXPECT_EQ(form.LabelFilter->text().toStdString(), c.filter);
        form.EditTo->setText(QStringLiteral("news@example.org"));
        form.ApplySettings();
        EXPECT_EQ(entry, std::string(c.address) + "=news@example.org|" + c.filter);
    }
    std::string entry = "box=office.news@example.com|(Any) Subject: minutes";
    TFormPropertiesMailGate form(entry);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("News To Mail Gateway"));
    form.LoadSettings();
    testing::SaveScreenshot(form);
}

TEST_F(NewsgroupDialogsTest, ArticleProperties) {
    storage::TAFSDatabase database(Database().Path());
    // Points the message code at a local object, so the pointer is cleared at the end, before the
    // database is destroyed.
    storage::SetMessageDatabase(&database);
    for (const char* store : {"news\\groups\\office.news\\", "news\\outbox\\"}) {
        SCOPED_TRACE(store);
        storage::TMailMessage message;
        // The empty line ends the headers. Newsgroups separates its names once with a comma and a
        // space and once with a bare comma; both must split, and the space must not stay in the
        // name.
        for (const char* line :
             {"From: Carol <carol@example.com>", "Subject: Minutes <b>",
              "Date: Tue, 05 Mar 2024 14:03:00 +0000", "Newsgroups: office.news, misc.test,local.x",
              "Message-ID: <a1@example.com>", "", "Body."}) {
            message.AddLine(line);
        }
        // The Message-ID without its angle brackets, the same key LoadArticle is given below.
        message.SetName("a1@example.com");
        ASSERT_TRUE(message.SaveToStore(store, true));
        // Taken once the message is saved, and kept to the end of the pass because both
        // LoadArticle calls read through it.
        storage::TAFSStoreGuard guard = database.HoldVolumeDirectory(store);
        ASSERT_TRUE(guard);
        TFormPropertiesArticle form;
        ASSERT_TRUE(form.LoadArticle(*guard, "a1@example.com"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Article Properties"));
        // The same article gets a different description depending on the store it is read from.
        EXPECT_EQ(form.LabelDescription->text().toStdString(),
                  std::string(store).find("outbox") != std::string::npos
                      ? TFormPropertiesArticle::kAwaitingDispatch
                      : TFormPropertiesArticle::kAvailable);
        EXPECT_EQ(form.LabelPoster->text(), QStringLiteral("Carol <carol@example.com>"));
        EXPECT_EQ(form.LabelSubject->text(), QStringLiteral("Minutes <b>"));
        // The subject contains "<b>"; as plain text it is shown literally instead of being taken
        // as markup.
        EXPECT_EQ(form.LabelSubject->textFormat(), Qt::PlainText);
        EXPECT_EQ(form.LabelWritten->text(), QStringLiteral("Tue, 05 Mar 2024 14:03:00 +0000"));
        ASSERT_EQ(form.ListNewsgroups->count(), 3);
        EXPECT_EQ(form.ListNewsgroups->item(1)->text(), QStringLiteral("misc.test"));
        EXPECT_EQ(form.ListNewsgroups->item(2)->text(), QStringLiteral("local.x"));
        EXPECT_FALSE(form.LoadArticle(*guard, "missing@example.com"));
        testing::SaveScreenshot(
            form, std::string(store).find("outbox") != std::string::npos ? "outbox" : "group");
    }
    storage::SetMessageDatabase(nullptr);
}

} // namespace
} // namespace vorlix::console
