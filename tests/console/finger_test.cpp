// finger_test.cpp - the finger window and the finger reply editor, driven through their controls.
// The window: the history of addresses in the user's registry (lower case, a repeated address
// to the top, at most 20), an answer from a finger server on loopback shown with its status,
// a host that does not answer, and an answer that arrives after the window was closed. The
// editor: the mailbox's entry, "default" or the sample, the ruler, and the save question on
// closing (Yes writes, No discards, Cancel keeps the editor open).
#include "console/fingedit.h"
#include "console/finger.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/ui/dialogs.h"
#include "runtime/fingedit.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "tests/support/qtfixture.h"

#include <QPointer>

#include <cstdlib>
#include <optional>

namespace vorlix::console {
namespace {

using namespace std::chrono_literals;
using testing::Find;

std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

// ---- the finger window ------------------------------------------------------------------------

// A finger server on loopback that the test runs by hand, with the "finger" service pointed at
// it for the test's life.
class FingerWindowTest : public testing::QtTest {
protected:
    FingerWindowTest()
        : m_listener(platform::TSocket::Listen(platform::TSocketAddress::Loopback(0), 8)) {
        if (const char* before = std::getenv("VORLIX_SERVICE_PORTS")) {
            m_before = before;
        }
        PointFingerAt(m_listener.LocalAddress()->Port());
    }
    ~FingerWindowTest() override {
        m_listener.Close();
        // The ended threads leave the thread list through the main thread.
        runtime::AbortAllSocketThreads();
        EXPECT_TRUE(RunUntil([] { return runtime::LiveSocketThreadCount() == 0; }));
        runtime::StopSocketThreads();
        if (m_before) {
            ::setenv("VORLIX_SERVICE_PORTS", m_before->c_str(), 1);
        } else {
            ::unsetenv("VORLIX_SERVICE_PORTS");
        }
    }

    static void PointFingerAt(std::uint16_t port) {
        ::setenv("VORLIX_SERVICE_PORTS", ("finger=" + std::to_string(port)).c_str(), 1);
    }

    // Accepts the next client (running the main loop meanwhile) and reads its query line.
    platform::TSocket Accept(std::string& query) {
        platform::TSocket client;
        EXPECT_TRUE(RunUntil([&] { return m_listener.WaitReadable(0ms); }));
        client = m_listener.Accept();
        char c = 0;
        while (client.WaitReadable(10s) && client.Recv(&c, 1) == 1 && c != '\n') {
            if (c != '\r') {
                query += c;
            }
        }
        return client;
    }

    void Send(TFormFinger& form, const std::string& address) {
        Find<QComboBox>(form, "ComboAccount").setEditText(QString::fromStdString(address));
        Find<QPushButton>(form, "ButtonSend").click();
    }

    platform::TSocket m_listener;
    std::optional<std::string> m_before;
};

TEST_F(FingerWindowTest, TheHistoryKeepsTwentyAddressesMostRecentFirst) {
    platform::TStringList list;
    for (int i = 1; i <= 21; ++i) {
        runtime::UpdateFingerHistory("User" + std::to_string(i) + "@Example.org", list);
    }
    ASSERT_EQ(list.Count(), 20);
    EXPECT_EQ(list.Get(0), "user21@example.org");
    EXPECT_EQ(list.Get(19), "user2@example.org");
    // A repeated address moves to the top without a second entry.
    runtime::UpdateFingerHistory("USER10@example.org", list);
    ASSERT_EQ(list.Count(), 20);
    EXPECT_EQ(list.Get(0), "user10@example.org");
    EXPECT_EQ(list.Get(1), "user21@example.org");
    EXPECT_EQ(list.IndexOf("user10@example.org"), 0);
    EXPECT_EQ(list.Get(19), "user2@example.org");
    // An empty address only reads, and what was read is in the registry as written.
    platform::TStringList again;
    runtime::UpdateFingerHistory("", again);
    EXPECT_EQ(Lines(again), Lines(list));
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(runtime::FingerHistoryKey(), false));
    EXPECT_EQ(registry.QueryString("History0"), "user10@example.org");
    EXPECT_EQ(registry.QueryString("History19"), "user2@example.org");
    EXPECT_FALSE(registry.QueryString("History20"));
}

TEST_F(FingerWindowTest, AnAnswerIsShownAndTheAddressRemembered) {
    platform::TStringList seed;
    runtime::UpdateFingerHistory("old@example.org", seed);
    TFormFinger form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Finger Users"));
    EXPECT_EQ(Find<QPushButton>(form, "ButtonSend").text(), QStringLiteral("&Send"));
    auto& combo = Find<QComboBox>(form, "ComboAccount");
    ASSERT_EQ(combo.count(), 1);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("old@example.org"));
    EXPECT_TRUE(combo.currentText().isEmpty());
    testing::SaveScreenshot(form);

    Send(form, "Alice@127.0.0.1");
    EXPECT_EQ(form.StatusText(), "Connecting to 127.0.0.1...");
    std::string query;
    platform::TSocket client = Accept(query);
    EXPECT_EQ(query, "Alice");
    ASSERT_TRUE(client.SendAll("Login: alice\r\nPlan:\r\n  none\r\n"));
    client.Close();
    EXPECT_TRUE(RunUntil([&] { return form.StatusText() == "Response from 127.0.0.1 arrived"; }))
        << form.StatusText();
    EXPECT_EQ(Find<QPlainTextEdit>(form, "MemoData").toPlainText(),
              QStringLiteral("Login: alice\nPlan:\n  none"));
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("alice@127.0.0.1"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("old@example.org"));
    testing::SaveScreenshot(form, "answered");
}

// The box offers the history but never completes what is typed into an older entry: typing
// "@127.0.0.1" and Enter sends "@127.0.0.1", not "@127.0.0.1:1" from the history.
TEST_F(FingerWindowTest, WhatIsTypedIsWhatIsSent) {
    platform::TStringList seed;
    runtime::UpdateFingerHistory("@127.0.0.1:1", seed);
    TFormFinger form;
    auto& combo = Find<QComboBox>(form, "ComboAccount");
    ASSERT_TRUE(ShowActive(form));
    combo.setFocus();
    QTest::keyClicks(&combo, "@127.0.0.1");
    EXPECT_EQ(combo.currentText(), QStringLiteral("@127.0.0.1"));
    QTest::keyClick(&combo, Qt::Key_Return);
    // The typed address names no port: the query comes to the finger service's port.
    ASSERT_TRUE(RunUntil([&] { return m_listener.WaitReadable(0ms); }));
    std::string query;
    platform::TSocket client = Accept(query);
    EXPECT_EQ(query, "");
    client.Close();
    EXPECT_TRUE(RunUntil([&] { return form.StatusText() == "Response from 127.0.0.1 arrived"; }))
        << form.StatusText();
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("@127.0.0.1"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("@127.0.0.1:1"));
}

TEST_F(FingerWindowTest, AHostThatDoesNotAnswerIsReported) {
    TFormFinger form;
    const std::uint16_t port = m_listener.LocalAddress()->Port();
    m_listener.Close();
    PointFingerAt(port);
    Send(form, "bob@127.0.0.1");
    EXPECT_TRUE(RunUntil([&] { return form.StatusText() == "127.0.0.1 failed to respond"; }))
        << form.StatusText();
    EXPECT_TRUE(Find<QPlainTextEdit>(form, "MemoData").toPlainText().isEmpty());
}

TEST_F(FingerWindowTest, AnAnswerForAClosedWindowIsDropped) {
    QPointer<TFormFinger> form = new TFormFinger;
    form->show();
    Send(*form, "carol@127.0.0.1");
    std::string query;
    platform::TSocket client = Accept(query);
    EXPECT_EQ(query, "carol");
    form->close();
    EXPECT_TRUE(RunUntil([&] { return form.isNull(); }));
    // The thread gets its answer only now; it finds no window to show it in.
    ASSERT_TRUE(client.SendAll("too late\r\n"));
    client.Close();
    EXPECT_TRUE(RunUntil([] { return runtime::LiveSocketThreadCount() == 0; }));
}

// ---- the reply editor -------------------------------------------------------------------------

class FingerEditorTest : public testing::QtTest {
protected:
    FingerEditorTest() : m_database(Database().Path()) {}

    // A new editor of the mailbox; it frees itself when closed.
    QPointer<TFormEditFinger> Open(const std::string& mailbox) {
        QPointer<TFormEditFinger> form = new TFormEditFinger(m_database, mailbox);
        form->show();
        return form;
    }
    static QString Text(const TFormEditFinger& form) {
        return Find<QPlainTextEdit>(form, "MemoReply").toPlainText();
    }
    std::optional<std::vector<std::string>> Entry(const std::string& name) {
        platform::TStringList lines;
        storage::TAFSStoreGuard store = m_database.HoldFolderDirectory(runtime::kFingerReplyStore);
        if (!store || !store->FileExists(name)) {
            return std::nullopt;
        }
        // Read through the editor's own loader, which falls back on "default" only when the
        // entry is missing.
        runtime::LoadFingerReply(m_database, name, lines);
        return Lines(lines);
    }
    void Put(const std::string& name, const std::vector<std::string>& lines) {
        platform::TStringList list;
        for (const std::string& line : lines) {
            list.Add(line);
        }
        ASSERT_TRUE(runtime::SaveFingerReply(m_database, name, list));
    }

    storage::TAFSDatabase m_database;
};

TEST_F(FingerEditorTest, TheRulerCountsEightyColumns) {
    const std::string ruler = FingerRulerLine();
    EXPECT_EQ(ruler.size(), 80u);
    EXPECT_TRUE(ruler.starts_with("----+---10----+---20")) << ruler;
    EXPECT_TRUE(ruler.ends_with("----+---70----+---80")) << ruler;
}

TEST_F(FingerEditorTest, TheEditorOpensOnTheMailboxDefaultOrSample) {
    {
        const auto form = Open("Alice");
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Finger Editor (alice)"));
        EXPECT_EQ(Find<QLabel>(*form, "LabelRuler").text().toStdString(), FingerRulerLine());
        const QString text = Text(*form);
        EXPECT_TRUE(text.startsWith(QStringLiteral("{Name}\n---"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("{Date             } {From                    } "
                                                 "{Subject}")))
            << text.toStdString();
        testing::SaveScreenshot(*form);
        form->close();
        EXPECT_TRUE(Asked().empty());
    }
    Put("default", {"the default reply"});
    {
        const auto form = Open("alice");
        EXPECT_EQ(Text(*form), QStringLiteral("the default reply"));
        form->close();
    }
    Put("alice", {"Alice's reply", "", "  indented"});
    {
        const auto form = Open("ALICE");
        EXPECT_EQ(Text(*form), QStringLiteral("Alice's reply\n\n  indented"));
        form->close();
    }
    EXPECT_TRUE(Asked().empty());
}

TEST_F(FingerEditorTest, ClosingAChangedTextAsksWhetherToSave) {
    Put("default", {"the default reply"});
    const auto form = Open("Bob");
    // Typed over the whole text, as a user changes it.
    auto& memo = Find<QPlainTextEdit>(*form, "MemoReply");
    memo.selectAll();
    memo.insertPlainText(QStringLiteral("Bob's\nreply"));

    // Cancel keeps the editor open with its text.
    platform::ui::ScriptNextAnswer(platform::ui::mrCancel);
    form->close();
    ASSERT_FALSE(form.isNull());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, "Do you wish to save the changes?");
    EXPECT_EQ(Asked()[0].buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_FALSE(Entry("bob"));

    // Yes writes the mailbox's entry (in lower case) and the editor goes.
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form->close();
    EXPECT_TRUE(RunUntil([&] { return form.isNull(); }));
    EXPECT_EQ(Entry("bob"), (std::vector<std::string>{"Bob's", "reply"}));
    EXPECT_EQ(Entry("default"), std::vector<std::string>{"the default reply"});

    // No discards the changes.
    const auto again = Open("bob");
    EXPECT_EQ(Text(*again), QStringLiteral("Bob's\nreply"));
    Find<QPlainTextEdit>(*again, "MemoReply").appendPlainText(QStringLiteral("more"));
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    again->close();
    EXPECT_TRUE(RunUntil([&] { return again.isNull(); }));
    EXPECT_EQ(Entry("bob"), (std::vector<std::string>{"Bob's", "reply"}));
    EXPECT_EQ(Asked().size(), 3u);
}

} // namespace
} // namespace vorlix::console
