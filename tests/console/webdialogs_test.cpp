// webdialogs_test.cpp - the HTTP service dialog with its outgoing firewall and cache types, and
// the web crawler dialogs, driven through their controls on a real configuration: the cache size
// in megabytes, numbers outside a spin kept, Cancel leaving everything alone, aliases with a path
// required, a firewall rule read back by the proxy's own check, the root address completed, the
// interval in days over stored hours, removal only on OK, and "Crawl Now" on a job just added.
#include "console/fieldhelpers.h"
#include "console/fmasks.h"
#include "console/pcrawler.h"
#include "console/phttpsvc.h"
#include "console/proxyfrwl.h"
#include "console/webcrawl.h"
#include "newsweb/crawler.h"

#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/services.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the service and crawler dialogs, which work on the server's configuration or on a
// structure passed in. LoadSettings fills the controls, and only ApplySettings writes back, so
// leaving it out stands for Cancel.
class WebDialogsTest : public testing::QtTest {
protected:
    WebDialogsTest() { runtime::SetServerConfig(&Config()); }
    ~WebDialogsTest() override {
        // The starter is shared by the program and may hold references to a test's locals, so it
        // is reset after each test.
        SetWebCrawlerStarter(nullptr);
        runtime::SetServerConfig(nullptr);
    }

    // A copy of the list of shared pointers. The jobs themselves are the configured ones, so
    // comparing pointers tells whether a job was changed in place or replaced.
    std::vector<std::shared_ptr<storage::TConfigCrawler>> Jobs() {
        return Config().WithObjects(
            [](const storage::TConfigObjects& objects) { return objects.m_Crawlers; });
    }
    // Puts the job straight into the list, without the dialog's checks or its completion of the
    // address. The description "one site" for "one" is what the list shows in its first column.
    void AddJob(const std::string& name, const std::string& url) {
        auto job = std::make_shared<storage::TConfigCrawler>();
        job->m_Name = name;
        job->m_RootURL = url;
        job->m_Description = name + " site";
        Config().WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_Crawlers.push_back(job); });
    }
};

// ---- the HTTP service --------------------------------------------------------------------------

TEST_F(WebDialogsTest, CacheSizeIsMegabytesAndUntouchedNumbersAreKept) {
    storage::THTTPServiceConfig http;
    http.m_SecurityTimeout = 12345; // outside the spin
    TFormPropertiesHTTPService form(http);
    form.LoadSettings();
    EXPECT_EQ(form.EditCacheSize->value(), 5);
    EXPECT_EQ(form.EditCacheSize->maximum(), kMaxCacheMegabytes);
    form.EditCacheSize->setValue(2048);
    // The spin box clamps to its maximum. 2047 is the largest whole number of megabytes whose
    // bytes fit a signed 32-bit number: 2147483648, the bytes of 2048, is one too many.
    EXPECT_EQ(form.EditCacheSize->value(), 2047);
    form.EditCacheSize->setValue(7);
    const auto version = http.m_VersionId;
    form.ApplySettings();
    // 7 * 1024 * 1024 bytes.
    EXPECT_EQ(http.m_CacheSize, 7340032);
    // The spin cannot show 12345, so an untouched field must keep the stored number instead of
    // writing back the clamped one.
    EXPECT_EQ(http.m_SecurityTimeout, 12345);
    EXPECT_NE(http.m_VersionId, version);
}

TEST_F(WebDialogsTest, PagesAndEnablesFollowTheChecks) {
    storage::THTTPServiceConfig http;
    http.m_WWWServer = true;
    http.m_ServerRoot = "c:\\web";
    // The second entry holds two "=": the name ends at the first and the path begins after the
    // last, which gives "a" and "c:\odd". The "b" between them is dropped and is missing when the
    // list is written back.
    http.m_Aliases = {"~docs=c:\\docs", "a=b=c:\\odd"};
    TFormPropertiesHTTPService form(http);
    form.LoadSettings();
    EXPECT_GE(form.PageControl->indexOf(form.TabSheetWWW), 0);
    EXPECT_GE(form.PageControl->indexOf(form.TabSheetProxy), 0);
    ASSERT_EQ(form.ListViewAliases->topLevelItemCount(), 2);
    EXPECT_EQ(form.ListViewAliases->topLevelItem(1)->text(0).toStdString(), "a");
    EXPECT_EQ(form.ListViewAliases->topLevelItem(1)->text(1).toStdString(), "c:\\odd");
    // With no alias selected there is nothing the edit fields could refer to.
    EXPECT_FALSE(form.EditRootAlias->isEnabled());

    form.CheckWWWServer->click();
    form.CheckProxyServer->click();
    // A page that has been taken out of the tab control has the index -1.
    EXPECT_LT(form.PageControl->indexOf(form.TabSheetWWW), 0);
    EXPECT_LT(form.PageControl->indexOf(form.TabSheetProxy), 0);
    EXPECT_FALSE(form.CheckProxyDialup->isEnabled());
    form.CheckWebAdmin->click();
    EXPECT_FALSE(form.EditSecurityTimeout->isEnabled());
    form.RadioAccessAll->click();
    EXPECT_FALSE(form.MemoFirewall->isEnabled());
    form.RadioAccessLAN->click();
    EXPECT_TRUE(form.MemoFirewall->isEnabled());
    form.ApplySettings();
    EXPECT_FALSE(http.m_WWWServer);
    EXPECT_FALSE(http.m_ProxyService);
    // The page for this field is gone by now, yet its value is kept: switching the server off must
    // not erase its settings.
    EXPECT_EQ(http.m_ServerRoot, "c:\\web");
    EXPECT_EQ(http.m_Aliases, (Strings{"~docs=c:\\docs", "a=c:\\odd"}));
    EXPECT_EQ(http.m_AccessMode, 1);
}

TEST_F(WebDialogsTest, NewAliasNeedsAPathBeforeOK) {
    storage::THTTPServiceConfig http;
    http.m_WWWServer = true;
    TFormPropertiesHTTPService form(http);
    form.LoadSettings();
    // A new alias starts with a proposed name and no path, which is the state that validation has
    // to refuse.
    form.ButtonAddAlias->click();
    EXPECT_EQ(form.EditRootAlias->text().toStdString(), "~alias");
    EXPECT_TRUE(form.EditAliasPath->text().isEmpty());
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    EXPECT_FALSE(form.ValidateSettings());
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].text, kAliasPathMissing);
    form.EditAliasPath->setText(QStringLiteral("/srv/www"));
    // Qt emits textEdited only for typing, not for setText, so the signal is raised by hand to let
    // the form take over the path.
    emit form.EditAliasPath->textEdited(form.EditAliasPath->text());
    EXPECT_TRUE(form.ValidateSettings());
    form.ApplySettings();
    EXPECT_EQ(http.m_Aliases, (Strings{"~alias=/srv/www"}));
}

TEST_F(WebDialogsTest, CancelLeavesAliasesFirewallAndTypesAlone) {
    storage::THTTPServiceConfig http;
    http.m_WWWServer = true;
    http.m_Aliases = {"x=/srv"};
    // A full copy taken before the form touches anything, as the reference for the checks after
    // the unsaved changes.
    const storage::THTTPServiceConfig before = http;
    TFormPropertiesHTTPService form(http);
    form.LoadSettings();
    form.ListViewAliases->topLevelItem(0)->setSelected(true);
    form.ButtonDeleteAlias->click();
    // The form edits a list of its own, so a rule added there reaches the service only through
    // ApplySettings.
    form.m_outgoingFirewall.push_back("1.2.3.4=*");
    form.LabelFileTypes->setText(QStringLiteral("*.gif"));
    // No ApplySettings: Cancel.
    EXPECT_EQ(http.m_Aliases, before.m_Aliases);
    EXPECT_EQ(http.m_OutgoingFirewall, before.m_OutgoingFirewall);
    EXPECT_EQ(http.m_CacheFileTypes, before.m_CacheFileTypes);
    EXPECT_EQ(http.m_VersionId, before.m_VersionId);

    Strings masks = {"*", "~*.exe"};
    // The form is given the list itself, yet it writes to it only in ApplySettings: the new memo
    // text leaves the masks as they were until then.
    TFormFileTypes types(masks);
    types.LoadSettings();
    types.Memo->setPlainText(QStringLiteral("*.htm\n~*.zip"));
    EXPECT_EQ(masks, (Strings{"*", "~*.exe"}));
    types.ApplySettings();
    EXPECT_EQ(masks, (Strings{"*.htm", "~*.zip"}));
}

TEST_F(WebDialogsTest, FirewallRuleIsStoredAsTheProxyReadsIt) {
    Strings rules;
    TFormEditProxyFirewall form(rules);
    form.LoadSettings();
    // Without a rule there is no row to edit or remove, so both controls start disabled.
    EXPECT_FALSE(form.GridClient->isEnabled());
    EXPECT_FALSE(form.ButtonRemove->isEnabled());
    form.ButtonAddClick();
    EXPECT_TRUE(form.GridClient->isEnabled());
    form.GridClient->item(0, 0)->setText(QStringLiteral("192.168.0.*"));
    form.MemoHosts->setPlainText(QStringLiteral("*.example.com\nintranet"));
    form.ButtonAddClick(); // leaving the row stores it
    EXPECT_EQ(form.MemoHosts->toPlainText().toStdString(), "");
    // Removes the second, still empty rule, which became the current one when it was added. The
    // first rule was stored on leaving its row and stays.
    form.ButtonRemoveClick();
    form.ApplySettings();
    // The client pattern, "=", then the memo's lines joined by a comma and a blank.
    ASSERT_EQ(rules, (Strings{"192.168.0.*=*.example.com, intranet"}));

    storage::THTTPServiceConfig http;
    http.m_OutgoingFirewall = rules;
    EXPECT_TRUE(runtime::IsProxyRequestAllowed(http, "192.168.0.7", "www.example.com"));
    EXPECT_TRUE(runtime::IsProxyRequestAllowed(http, "192.168.0.7", "intranet"));
    EXPECT_FALSE(runtime::IsProxyRequestAllowed(http, "192.168.0.7", "elsewhere.org"));
    EXPECT_FALSE(runtime::IsProxyRequestAllowed(http, "10.0.0.1", "www.example.com"));

    // Read back: pattern before the first "=", masks after the last, split at blanks and commas.
    EXPECT_EQ(ProxyRuleClient("10.*=a=b, c;d"), "10.*");
    // Only "b, c;d" follows the last "=", and the semicolon separates masks too, so three come
    // out.
    EXPECT_EQ(ProxyRuleHosts("10.*=a=b, c;d"), (Strings{"b", "c", "d"}));
}

// ---- the crawler properties
// ----------------------------------------------------------------------

TEST_F(WebDialogsTest, CrawlerPropertiesRules) {
    storage::TConfigCrawler job; // new: no name
    // The callback tells the dialog whether another job already has the name. The later form on an
    // existing job does without it, since that name is read-only.
    TFormPropertiesCrawler form(job, [](const std::string& name) { return name == "taken"; });
    form.LoadSettings();
    EXPECT_FALSE(form.EditName->isReadOnly());
    EXPECT_FALSE(form.ButtonOK->isEnabled());
    EXPECT_EQ(form.EditFrequency->value(), 1); // 24 hours
    form.EditName->setText(QStringLiteral("taken"));
    // A taken name does not disable OK as an empty one does; it is refused only on validation.
    EXPECT_TRUE(form.ButtonOK->isEnabled());
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    EXPECT_FALSE(form.ValidateSettings());
    EXPECT_EQ(Asked().back().text, kCrawlerNameTaken);
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.EditName->setText(QStringLiteral("my site!"));
    // Unlike a taken name, refused characters do not stop OK: the blank and "!" are removed with a
    // message and validation succeeds with "mysite".
    EXPECT_TRUE(form.ValidateSettings());
    EXPECT_EQ(form.EditName->text().toStdString(), "mysite");
    EXPECT_EQ(Asked().back().text, kCharactersNotPermitted);
    form.EditRootURL->setText(QStringLiteral("www.example.com"));
    form.EditFrequency->setValue(2);
    form.CheckIndex->setChecked(false);
    form.CheckAuto->setChecked(true);
    form.RadioUseProxy->setChecked(true);
    form.ApplySettings();
    EXPECT_EQ(job.m_Name, "mysite");
    EXPECT_EQ(job.m_RootURL, "http://www.example.com");
    // The spin counts days and the job stores hours: 2 * 24 = 48.
    EXPECT_EQ(job.m_Frequency, 48);
    // Compares the whole mask, so an option lost or added besides the ones changed above would
    // show.
    EXPECT_EQ(job.m_CrawlOptions, 0x1 | 0x4 | 0x10 | 0x20 | 0x40);

    // An existing job: the name is read-only, "ftp://" kept, hours that are not days kept.
    job.m_Frequency = 30;
    job.m_RootURL = "ftp://x";
    TFormPropertiesCrawler again(job);
    again.LoadSettings();
    EXPECT_TRUE(again.EditName->isReadOnly());
    again.ApplySettings();
    EXPECT_EQ(job.m_Name, "mysite");
    EXPECT_EQ(job.m_RootURL, "ftp://x");
    EXPECT_EQ(job.m_Frequency, 30);
    EXPECT_EQ(CompleteRootURL("example.org/x"), "http://example.org/x");
}

// ---- the crawler list
// ----------------------------------------------------------------------------

TEST_F(WebDialogsTest, UntouchedOKKeepsNumbersAndJobs) {
    AddJob("one", "http://one/");
    // Keeps the job object itself, for the comparison by pointer at the end.
    const auto held = Jobs().front();
    TFormWebCrawlers form;
    form.LoadSettings();
    ASSERT_EQ(form.RowCount(), 1);
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(0).toStdString(), "one site");
    EXPECT_EQ(form.EditOfflineTTL->value(), 9999);
    form.EditThreads->setValue(7);
    form.ApplySettings();
    // The spin showed 9999, yet the stored 99999 survives because the field was not touched, while
    // the changed number of threads is saved.
    EXPECT_EQ(Config().Settings()->m_WebCacheOfflineHours, 99999);
    EXPECT_EQ(Config().Settings()->m_MaxCrawlers, 7);
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs().front(), held); // changed in place: a running crawler keeps counting on it
}

TEST_F(WebDialogsTest, RemoveDeletesFilesOnlyOnOK) {
    AddJob("gone", "http://gone/");
    const std::filesystem::path folder = std::filesystem::path(Database().Path()) / "crawlers";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gone.idx") << "x";
    std::ofstream(folder / "gone.map") << "http://gone/ 0\n";
    {
        TFormWebCrawlers form;
        form.LoadSettings();
        form.ListView->topLevelItem(0)->setSelected(true);
        form.ButtonRemove->click();
        // The row has gone from the dialog only; the job and its files remain until OK.
        EXPECT_EQ(form.RowCount(), 0);
        // Cancel
    }
    EXPECT_EQ(Jobs().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / "gone.idx"));
    // A new form loads from the configuration again, so the job is back in row 0 and can be
    // removed a second time, now with OK.
    TFormWebCrawlers form;
    form.LoadSettings();
    form.ListView->topLevelItem(0)->setSelected(true);
    form.ButtonRemove->click();
    form.ApplySettings();
    EXPECT_TRUE(Jobs().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.idx"));
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.map"));
}

// A crawl holding the job's map and index when OK removes the job writes neither back when it
// ends; a crawl of a job of that name added again later does.
TEST_F(WebDialogsTest, CrawlRunningOnARemovedJobWritesNothingBack) {
    AddJob("busy", "http://busy/");
    const std::filesystem::path folder = std::filesystem::path(Database().Path()) / "crawlers";
    newsweb::OpenCrawlerMap("busy"); // as the job's crawler threads hold them
    auto index = newsweb::OpenSiteIndex("busy");
    // Gives the index a page, so that closing it would have something to write.
    index->AddPage("http://busy/");
    TFormWebCrawlers form;
    form.LoadSettings();
    form.ListView->topLevelItem(0)->setSelected(true);
    form.ButtonRemove->click();
    form.ApplySettings();
    EXPECT_TRUE(Jobs().empty());
    // Arrives after the job was removed but while the map is still held, as from a crawl that is
    // just finishing. Neither this entry nor the page above may bring the files back.
    newsweb::AddToSiteMap("busy", "http://busy/late.html", 1);
    newsweb::CloseCrawlerMap("busy");
    newsweb::CloseSiteIndex(index);
    EXPECT_FALSE(std::filesystem::exists(folder / "busy.map"));
    EXPECT_FALSE(std::filesystem::exists(folder / "busy.idx"));

    // Removed while held, then opened again by the crawler of a job given the name anew.
    newsweb::OpenCrawlerMap("busy");
    newsweb::DeleteCrawlerFiles("busy");
    newsweb::OpenCrawlerMap("busy");
    // Two closes match the two opens, the one before the deletion and the one after it. The map is
    // checked after both and must exist, because the second open belongs to a new job.
    newsweb::CloseCrawlerMap("busy");
    newsweb::CloseCrawlerMap("busy");
    EXPECT_TRUE(std::filesystem::exists(folder / "busy.map"));
}

TEST_F(WebDialogsTest, CrawlNowWritesBackFirst) {
    std::vector<std::string> started;
    std::size_t jobsWhenStarted = 0;
    // Records the name instead of starting a crawl, together with the number of configured jobs at
    // that moment, which tells the order of saving and starting.
    SetWebCrawlerStarter([&](const std::string& name) {
        started.push_back(name);
        jobsWhenStarted = Jobs().size();
    });
    TFormWebCrawlers form;
    form.LoadSettings();
    // The job dialog of "&Add", as the user fills it.
    QTimer::singleShot(0, [] {
        // Runs inside the modal loop that the click on Add enters, so the timer has to be armed
        // before that click. Its own click on OK ends the loop.
        auto* dialog = dynamic_cast<TFormPropertiesCrawler*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->EditName->setText(QStringLiteral("fresh"));
        dialog->EditRootURL->setText(QStringLiteral("127.0.0.1:8000"));
        dialog->ButtonOK->click();
    });
    form.ButtonAdd->click();
    ASSERT_EQ(form.RowCount(), 1);
    EXPECT_TRUE(form.ButtonCrawl->isEnabled());
    // Until this click the new job exists only in the dialog. A crawl is started by name, so the
    // job has to be in the configuration first, or the name would lead to nothing.
    form.ButtonCrawl->click();
    EXPECT_EQ(started, (Strings{"fresh"}));
    EXPECT_EQ(jobsWhenStarted, 1u);
    EXPECT_EQ(Jobs().front()->m_RootURL, "http://127.0.0.1:8000");
}

TEST_F(WebDialogsTest, Screenshots) {
    // Without a folder for pictures there is nothing to do, and the test reports itself as skipped
    // instead of passed.
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken under Xvfb";
    }
    storage::THTTPServiceConfig http;
    http.m_WWWServer = true;
    http.m_Aliases = {"~docs=/srv/docs"};
    TFormPropertiesHTTPService form(http);
    form.LoadSettings();
    const char* names[] = {"service", "access", "www", "proxy"};
    // Stops at the page count as well as at the four names, since the service dialog takes pages
    // out when their service is off.
    for (int i = 0; i < form.PageControl->count() && i < 4; ++i) {
        form.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(form, names[i]);
    }
    // Each form is hidden before the next one is shown, so that none covers another in a picture.
    form.hide();
    Strings rules = {"192.168.0.*=*.example.com, intranet"};
    TFormEditProxyFirewall firewall(rules);
    firewall.LoadSettings();
    testing::SaveScreenshot(firewall);
    firewall.hide();
    Strings masks = {"*", "~*.exe"};
    TFormFileTypes types(masks);
    types.LoadSettings();
    testing::SaveScreenshot(types);
    types.hide();
    AddJob("one", "http://one/");
    TFormWebCrawlers crawlers;
    crawlers.LoadSettings();
    testing::SaveScreenshot(crawlers);
    crawlers.hide();
    storage::TConfigCrawler job;
    TFormPropertiesCrawler crawler(job);
    crawler.LoadSettings();
    const char* pages[] = {"properties", "settings", "connection"};
    for (int i = 0; i < 3; ++i) {
        crawler.PageControl->setCurrentIndex(i);
        testing::SaveScreenshot(crawler, pages[i]);
    }
    crawler.hide();
}

} // namespace
} // namespace vorlix::console
