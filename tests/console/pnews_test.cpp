// pnews_test.cpp - the news host dialog and the news dialog on a real configuration, driven
// through their controls by object name: the host's status line and state image, the enabling
// rules, an unknown authorisation kept; the list's default host through renames and deletions,
// the empty list, Cancel changing nothing, and OK keeping the configured host objects (and the
// status an exchange wrote meanwhile) and any host whose exchange runs.
#include "console/pnews.h"

#include "console/consoledialogs.h"
#include "console/openwindows.h"
#include "console/pnhost.h"
#include "platform/ui/dialogs.h"
#include "storage/configstream.h"
#include "tests/support/qtfixture.h"

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using storage::TConfigNewsHost;
using testing::Find;

// Counts the tray menu refreshes the dialog asks of the main form.
struct TTrayCounter : TOpenWindowList {
    int refreshed = 0;
    void RegisterWindow(QWidget*) override {}
    void UnregisterWindow(QWidget*) override {}
    std::vector<QWidget*> OpenWindows() const override { return {}; }
    void UpdateTrayMenu() override { ++refreshed; }
};

class NewsDialogTest : public testing::QtTest {
protected:
    NewsDialogTest() { SetOpenWindowList(&m_tray); }
    ~NewsDialogTest() override { SetOpenWindowList(nullptr); }

    TTrayCounter m_tray;

    std::shared_ptr<TConfigNewsHost> AddHost(const std::string& name, const std::string& user) {
        auto host = std::make_shared<TConfigNewsHost>(name);
        host->m_Username = user;
        Config().AddNewsHost(host);
        return host;
    }

    std::vector<std::string> ConfiguredNames() {
        return Config().WithObjects([](const storage::TConfigObjects& objects) {
            std::vector<std::string> names;
            for (const auto& host : objects.m_NewsHosts)
                names.push_back(host->m_Name);
            return names;
        });
    }

    static std::vector<std::string> ComboItems(const QComboBox& combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo.count(); ++i)
            items.push_back(combo.itemText(i).toStdString());
        return items;
    }
};

TEST_F(NewsDialogTest, HostStateImagesAndStatusLine) {
    struct Case {
        bool active, lan;
        std::uint8_t error;
        int image;
        const char* status;
    };
    const Case cases[] = {
        {true, false, 0, 0, "Last Collection: "},
        {true, true, 0, 1, "Last Collection: "},
        {false, false, 0, 2, "Last Collection: "},
        {false, true, 0, 3, "Last Collection: "},
        {true, false, 1, 4, "Invalid account/password"},
        {true, true, 1, 5, "Invalid account/password"},
        {false, true, 2, 5, "Protocol problems encountered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "active " << c.active << " lan " << c.lan << " error " << int(c.error));
        TConfigNewsHost host("news.example.com");
        host.m_Active = c.active;
        host.m_LAN = c.lan;
        host.m_Error = c.error;
        EXPECT_EQ(NewsHostImage(host), c.image);
        TFormPropertiesNewsHost form(host);
        form.LoadSettings();
        EXPECT_TRUE(form.LabelStatus->text().startsWith(QString::fromLatin1(c.status)));
    }
}

TEST_F(NewsDialogTest, EachHostStateHasItsOwnPicture) {
    // One host per state image, 0 to 5, in the list's order.
    const char* names[] = {"a.active",       "b.active.lan", "c.inactive",
                           "d.inactive.lan", "e.error",      "f.error.lan"};
    for (int image = 0; image < kNewsHostImages; ++image) {
        const auto host = AddHost(names[image], "user" + std::to_string(image));
        host->m_LAN = (image & 1) != 0;
        host->m_Active = (image & 2) == 0;
        host->m_Error = image >= 4 ? 1 : 0;
    }
    TFormPropertiesNews form(Config());
    form.LoadSettings();
    ASSERT_EQ(form.ListViewHosts->topLevelItemCount(), kNewsHostImages);
    std::vector<QImage> pictures;
    for (int image = 0; image < kNewsHostImages; ++image) {
        SCOPED_TRACE(image);
        QTreeWidgetItem* item = form.ListViewHosts->topLevelItem(image);
        EXPECT_EQ(item->data(0, TFormPropertiesNews::kImageRole).toInt(), image);
        const QImage shown = item->icon(0).pixmap(16, 16).toImage();
        EXPECT_EQ(shown, NewsHostIcon(image).pixmap(16, 16).toImage());
        for (const QImage& other : pictures)
            EXPECT_NE(shown, other);
        pictures.push_back(shown);
    }
    EXPECT_TRUE(NewsHostIcon(kNewsHostImages).isNull());
    form.PageControl->setCurrentIndex(1);
    testing::SaveScreenshot(form, "states");
}

TEST_F(NewsDialogTest, HostDialogEnablingAndFields) {
    TConfigNewsHost host("news.example.com");
    host.m_AuthType = 7;
    host.m_Username = "reader";
    host.m_Password = "Secret-1";
    host.m_CollectionMethod = 2;
    TFormPropertiesNewsHost form(host);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("News Server Properties"));
    form.LoadSettings();
    // An unknown authorisation checks neither button and disables the account.
    EXPECT_FALSE(form.RadioNoAuthorisation->isChecked());
    EXPECT_FALSE(form.RadioAccountAuthorisation->isChecked());
    EXPECT_FALSE(form.EditAccount->isEnabled());
    EXPECT_EQ(form.ComboCollection->currentText(), QStringLiteral("XOVER"));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    // Clearing the collection switch greys the group list and the connection count.
    EXPECT_TRUE(form.CheckRetrieveList->isEnabled());
    form.CheckActive->click();
    EXPECT_FALSE(form.CheckRetrieveList->isEnabled());
    EXPECT_FALSE(form.EditConnections->isEnabled());
    form.EditFrequency->setValue(3); // below the spin's 5
    form.EditHostName->setText(QStringLiteral("news2.example.com"));
    form.ApplySettings();
    EXPECT_EQ(host.m_AuthType, 7);
    EXPECT_FALSE(host.m_Active);
    EXPECT_EQ(host.m_Frequency, 5);
    EXPECT_EQ(host.m_Name, "news2.example.com");
    // Account authentication enables the account fields and is stored.
    form.RadioAccountAuthorisation->click();
    EXPECT_TRUE(form.EditAccount->isEnabled());
    testing::SaveScreenshot(form);
    form.PageControl->setCurrentIndex(1);
    testing::SaveScreenshot(form, "connection");
    form.ApplySettings();
    EXPECT_EQ(host.m_AuthType, 1);
}

TEST_F(NewsDialogTest, DefaultHostFollowsRenamesAndDeletions) {
    AddHost("alpha", "ann");
    AddHost("beta", "bob");
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_NNTPDefaultHost = "alpha"; });
    TFormPropertiesNews form(Config());
    form.LoadSettings();
    EXPECT_FALSE(form.LabelNoServers->isVisibleTo(&form));
    EXPECT_EQ(ComboItems(*form.ComboDefault), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(form.ComboDefault->currentText(), QStringLiteral("alpha"));
    EXPECT_EQ(form.ListViewHosts->topLevelItem(0)->text(1), QStringLiteral("ann"));
    EXPECT_FALSE(form.ButtonProperties->isEnabled());

    // Renamed in place, the default host stays the default.
    form.ListViewHosts->topLevelItem(0)->setText(0, QStringLiteral("gamma"));
    EXPECT_EQ(form.DefaultHostName, "gamma");
    EXPECT_EQ(form.ComboDefault->currentText(), QStringLiteral("gamma"));
    EXPECT_EQ(form.HostOf(form.ListViewHosts->topLevelItem(0)).m_Name, "gamma");

    // Deleted (after the question), the first remaining host is shown.
    form.ListViewHosts->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form.ButtonProperties->isEnabled());
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonDelete->click();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked().back().text, TFormPropertiesNews::kDeleteQuestion);
    EXPECT_EQ(ComboItems(*form.ComboDefault), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(form.ComboDefault->currentText(), QStringLiteral("beta"));

    // Cancel: nothing configured changed.
    EXPECT_EQ(ConfiguredNames(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(Config().Settings()->m_NNTPDefaultHost, "alpha");
}

TEST_F(NewsDialogTest, NoHostsShowTheLabel) {
    TFormPropertiesNews form(Config());
    form.LoadSettings();
    // "Subscriptions" opens the console's subscriptions window while no exchange runs.
    int opened = 0;
    ConsoleDialogs().ShowSubscriptions = [&opened] { return ++opened > 0; };
    form.ButtonSubscriptions->click();
    ConsoleDialogs().ShowSubscriptions = nullptr;
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(form.LabelNoServers->isVisibleTo(&form));
    EXPECT_EQ(form.ComboDefault->count(), 0);
    EXPECT_FALSE(form.ButtonDelete->isEnabled());
    EXPECT_EQ(form.LabelServers->text(),
              QStringLiteral("These are the news servers which Vorlix! will collect news from, "
                             "and deliver new articles to."));
}

TEST_F(NewsDialogTest, OkKeepsHostObjectsStatusAndRunningExchanges) {
    const auto alpha = AddHost("alpha", "ann");
    const auto busy = AddHost("busy", "bea");
    AddHost("gone", "gus");
    TFormPropertiesNews form(Config());
    form.LoadSettings();
    // The exchange works on while the dialog is open.
    busy->m_Collecting.Set(true);
    alpha->m_Error = 2;
    alpha->m_LastCollection = 12345.5;
    // alpha renamed and its account changed; busy and gone selected for deletion.
    QTreeWidgetItem* first = form.ListViewHosts->topLevelItem(0);
    form.HostOf(first).m_Username = "anne";
    first->setText(0, QStringLiteral("zeta"));
    form.ListViewHosts->clearSelection();
    for (int i = 1; i < form.ListViewHosts->topLevelItemCount(); ++i)
        form.ListViewHosts->topLevelItem(i)->setSelected(true);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    form.ButtonDelete->click();
    EXPECT_EQ(form.ListViewHosts->topLevelItemCount(), 2); // the running one stays
    form.CheckNewsActive->setChecked(true);
    form.ApplySettings();

    EXPECT_EQ(ConfiguredNames(), (std::vector<std::string>{"busy", "zeta"}));
    EXPECT_EQ(Config().FindNewsHost("zeta"), alpha); // the same object
    EXPECT_EQ(alpha->m_Username, "anne");
    EXPECT_EQ(alpha->m_Error, 2);
    EXPECT_EQ(alpha->m_LastCollection, 12345.5);
    EXPECT_EQ(Config().FindNewsHost("busy"), busy);
    EXPECT_TRUE(busy->m_Collecting.Get());
    EXPECT_TRUE(Config().Settings()->m_NNTPActive);
    // No default was set: the combo box shows the first host of the list, and OK stores it.
    EXPECT_EQ(Config().Settings()->m_NNTPDefaultHost, "zeta");
    EXPECT_EQ(m_tray.refreshed, 1);
}

TEST_F(NewsDialogTest, AddingAHostThroughItsDialog) {
    TFormPropertiesNews form(Config());
    form.LoadSettings();
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<TFormPropertiesNewsHost*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->EditHostName->text(), QStringLiteral("news.provider.com"));
        dialog->EditHostName->setText(QStringLiteral("news.example.net"));
        dialog->EditAccount->setText(QStringLiteral("nina"));
        dialog->accept();
    });
    form.ButtonAdd->click();
    ASSERT_EQ(form.ListViewHosts->topLevelItemCount(), 1);
    EXPECT_EQ(form.ListViewHosts->topLevelItem(0)->text(0), QStringLiteral("news.example.net"));
    EXPECT_EQ(form.ComboDefault->currentText(), QStringLiteral("news.example.net"));
    EXPECT_TRUE(ConfiguredNames().empty()); // nothing before OK
    form.ApplySettings();
    EXPECT_EQ(ConfiguredNames(), (std::vector<std::string>{"news.example.net"}));
    EXPECT_EQ(Config().FindNewsHost("news.example.net")->m_Username, "nina");
    testing::SaveScreenshot(form, "collection");
}

} // namespace
} // namespace vorlix::console
