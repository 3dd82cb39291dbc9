// subscriptions_test.cpp - the newsgroup subscriptions window on a real configuration and store
// with hosts' list files in its database: the tree filled level by level (also from a list of
// 50,000 groups, read once), the warning of a host without a list, subscribing and
// unsubscribing with the node images and button states, the names that are refused, the
// "Subscriptions" page, the search with "Go To", "&Create", "&Done" and the window's placement.
#include "console/subscriptions.h"

#include "console/consoledialogs.h"
#include "console/newgroup.h"
#include "newsweb/nntpcli.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using platform::ui::ScalePixels;

constexpr const char* kHost = "news.example.com";
// Most tests give this host no list file. Only the test of a group offered by both hosts writes
// one.
constexpr const char* kOtherHost = "empty.example.org";

// A form is built on a temporary database, a message store and a configuration with two news
// hosts. The configuration's volume hook points into the store, so the member order matters: the
// configuration is destroyed first, then the store, then the folder beneath them.
class SubscriptionsTest : public testing::QtTest {
protected:
    SubscriptionsTest() : m_store(m_database.Path()) {
        storage::TConfigEnvironment environment = testsupport::QuietEnvironment();
        // Deleting a volume through the configuration reaches the store on disk by this hook. The
        // unsubscribing test relies on it when it expects the group's files to be gone.
        environment.m_DeleteVolume = [this](const std::string& volume) {
            m_store.DeleteVolume(volume);
        };
        m_config = std::make_unique<storage::TConfig>(m_database.Path(), environment);
        storage::SetMessageDatabase(&m_store);
        m_config->WithObjects([](storage::TConfigObjects& objects) {
            // The default group is created only if the configuration has none. Its two values, 12
            // and 45, come back in the subscribing test as proof that a new group takes over the
            // defaults.
            if (!objects.m_NewsgroupDefault)
                objects.m_NewsgroupDefault = std::make_shared<storage::TConfigNewsgroup>();
            objects.m_NewsgroupDefault->m_CutoffAge = 12;
            objects.m_NewsgroupDefault->m_StorageTime = 45;
        });
        m_config->AddNewsHost(std::make_shared<storage::TConfigNewsHost>(kHost));
        m_config->AddNewsHost(std::make_shared<storage::TConfigNewsHost>(kOtherHost));
    }
    // The registration is cleared in the destructor body, while the store it points to still
    // exists.
    ~SubscriptionsTest() override { storage::SetMessageDatabase(nullptr); }

    // Each line is a group name, optionally followed by a space and a flag: "m" is shown as
    // "(moderated)" and "n" as "(no posting)". Write the list before the form first needs it,
    // since the form reads a host's file once and then works from what it has read.
    void WriteList(const std::string& host, const std::string& lines) {
        m_database.Write(newsweb::GroupListFile(host), lines);
    }

    // The texts come in tree order, so comparing the result with a vector checks the sorting as
    // well as the contents.
    static std::vector<std::string> ChildTexts(const QTreeWidgetItem* node) {
        std::vector<std::string> texts;
        for (int i = 0; i < node->childCount(); ++i)
            texts.push_back(node->child(i)->text(0).toStdString());
        return texts;
    }
    // The match is on the whole shown text, including a suffix such as " (2 groups)". A miss
    // records a failure and returns null, so a caller that goes on to use the node needs to have
    // checked it or the list of texts first.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const char* text) {
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == QString::fromLatin1(text))
                return node->child(i);
        ADD_FAILURE() << "no child \"" << text << "\" below \"" << node->text(0).toStdString()
                      << "\"";
        return nullptr;
    }
    // A node that has not been filled carries one blank child, which gives the tree something to
    // expand. Real children replace it on expanding and it returns on collapsing.
    static bool HasOnlyEmptyChild(const QTreeWidgetItem* node) {
        return node->childCount() == 1 && node->child(0)->text(0).isEmpty() &&
               node->child(0)->childCount() == 0;
    }
    // A node without this data would read as 0, because an empty variant converts to that number.
    static int Image(const QTreeWidgetItem* node) {
        return node->data(0, TFormSubscriptions::kImageRole).toInt();
    }
    // Counts the descendants at every depth, blank placeholders included, but not the node itself.
    static int CountBelow(const QTreeWidgetItem* node) {
        int count = node->childCount();
        for (int i = 0; i < node->childCount(); ++i)
            count += CountBelow(node->child(i));
        return count;
    }
    // Without the recursive flag the search covers top-level items only, so a group below a host
    // cannot be mistaken for a host. The result is null when no host matches.
    static QTreeWidgetItem* Root(TFormSubscriptions& form, const char* host) {
        const auto found = form.TreeView->findItems(QString::fromLatin1(host), Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    // Selects the group's node below the host's root the way "Go To" gets there.
    static QTreeWidgetItem* SelectGroup(TFormSubscriptions& form, const char* host,
                                        const std::string& name) {
        // GoToGroup receives a group name and no host, so the host's root is made current first.
        // The same name can then be reached under either host.
        form.TreeView->setCurrentItem(Root(form, host));
        // The name is passed as the list file has it, flag included, for example "comp.mail.mime
        // m". The node that becomes current shows the readable form instead.
        form.GoToGroup(name);
        return form.TreeView->currentItem();
    }

    // The files of the group stores on disk.
    int GroupStoreFiles() const {
        // With an error code the iterator of a missing folder is simply at its end, so a folder
        // that was never made or has been deleted counts as 0 instead of throwing.
        std::error_code error;
        int count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(m_database.File("news\\groups\\"), error)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    storage::TConfig& Configuration() { return *m_config; }
    const testsupport::TTempDatabase& Files() const { return m_database; }

private:
    testsupport::TTempDatabase m_database{"vorlix-subscriptions"};
    storage::TAFSDatabase m_store;
    std::unique_ptr<storage::TConfig> m_config;
};

TEST_F(SubscriptionsTest, TreeShowsHierarchiesLevelByLevel) {
    WriteList(kHost, "comp.mail.misc\r\ncomp.mail.mime m\r\ncomp.os\r\n");
    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("News Group Subscriptions"));
    ASSERT_EQ(form.TreeView->topLevelItemCount(), 2);
    QTreeWidgetItem* host = Root(form, kHost);
    QTreeWidgetItem* empty = Root(form, kOtherHost);
    ASSERT_TRUE(host != nullptr && empty != nullptr);
    EXPECT_TRUE(HasOnlyEmptyChild(host));
    EXPECT_TRUE(HasOnlyEmptyChild(empty));

    // Expanding fills this level alone. The number shown counts direct children, not all groups
    // beneath: three groups start with "comp", yet it says 2, for "comp.mail" and "comp.os".
    host->setExpanded(true);
    EXPECT_EQ(ChildTexts(host), std::vector<std::string>{"comp (2 groups)"});
    QTreeWidgetItem* comp = host->child(0);
    EXPECT_EQ(comp->data(0, Qt::UserRole).toInt(), 2);
    EXPECT_TRUE(HasOnlyEmptyChild(comp));
    comp->setExpanded(true);
    EXPECT_EQ(ChildTexts(comp), (std::vector<std::string>{"comp.mail (2 groups)", "comp.os"}));
    QTreeWidgetItem* mail = Child(comp, "comp.mail (2 groups)");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(Child(comp, "comp.os")->childCount(), 0);
    mail->setExpanded(true);
    // The file lists "misc" before "mime", so the reversed order here shows that the children are
    // sorted.
    EXPECT_EQ(ChildTexts(mail),
              (std::vector<std::string>{"comp.mail.mime (moderated)", "comp.mail.misc"}));
    for (QTreeWidgetItem* node : {host, comp, mail, mail->child(0), mail->child(1)})
        EXPECT_EQ(Image(node), TFormSubscriptions::kImagePlain) << node->text(0).toStdString();

    // Collapsing drops the children; expanding again lists them afresh.
    comp->setExpanded(false);
    EXPECT_TRUE(HasOnlyEmptyChild(comp));
    comp->setExpanded(true);
    EXPECT_EQ(ChildTexts(comp), (std::vector<std::string>{"comp.mail (2 groups)", "comp.os"}));
    Child(comp, "comp.mail (2 groups)")->setExpanded(true);

    // A host without a list file shows its root and warns on expanding; it stays closed.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    // The warning is modal, which is why its answer was scripted before this line. Expanding the
    // host is refused after it, and the blank child remains so that the host can be tried again.
    empty->setExpanded(true);
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().text, kNoGroupList);
    EXPECT_FALSE(empty->isExpanded());
    EXPECT_TRUE(HasOnlyEmptyChild(empty));
    // One read covers everything done under the first host, collapsing and expanding included. The
    // attempt on the host without a file adds nothing to the count.
    EXPECT_EQ(form.ListFileReads(), 1);
    testing::SaveScreenshot(form, "expanded");
}

TEST_F(SubscriptionsTest, SubscribingAndUnsubscribingAGroup) {
    WriteList(kHost, "comp.mail.misc\r\ncomp.mail.mime m\r\ncomp.os\r\n");
    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    // No node, a host and a hierarchy: nothing to subscribe.
    EXPECT_FALSE(form.ButtonSubscribe->isEnabled());
    // A host becoming current must leave the button disabled, because there is no group name to
    // act on yet.
    form.TreeView->setCurrentItem(Root(form, kHost));
    EXPECT_FALSE(form.ButtonSubscribe->isEnabled());
    QTreeWidgetItem* node = SelectGroup(form, kHost, "comp.mail.mime m");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->text(0), QStringLiteral("comp.mail.mime (moderated)"));
    EXPECT_TRUE(form.ButtonSubscribe->isEnabled());
    EXPECT_EQ(form.ButtonSubscribe->text(), QStringLiteral("&Subscribe"));
    EXPECT_FALSE(form.ButtonProperties->isEnabled());

    form.ButtonSubscribeClick();
    // The plain name, the node's host and the default settings.
    const auto group = Configuration().FindNewsgroup("comp.mail.mime");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->m_Name, "comp.mail.mime");
    EXPECT_EQ(group->m_NewsHost, kHost);
    EXPECT_EQ(group->m_CutoffAge, 12);
    EXPECT_EQ(group->m_StorageTime, 45);
    // The ancestors are reached from a node taken before the click and are used again after
    // unsubscribing, so the images have to change on the existing nodes, without the tree being
    // rebuilt.
    QTreeWidgetItem* mail = node->parent();
    QTreeWidgetItem* comp = mail->parent();
    QTreeWidgetItem* host = comp->parent();
    // The group itself gets one image and each ancestor up to the host another. Siblings and the
    // other host stay plain, so the mark travels upwards only.
    EXPECT_EQ(Image(node), TFormSubscriptions::kImageSubscribed);
    EXPECT_EQ(Image(mail), TFormSubscriptions::kImageHoldsSubscribed);
    EXPECT_EQ(Image(comp), TFormSubscriptions::kImageHoldsSubscribed);
    EXPECT_EQ(Image(host), TFormSubscriptions::kImageHoldsSubscribed);
    EXPECT_EQ(Image(Child(mail, "comp.mail.misc")), TFormSubscriptions::kImagePlain);
    EXPECT_EQ(Image(Child(comp, "comp.os")), TFormSubscriptions::kImagePlain);
    EXPECT_EQ(Image(Root(form, kOtherHost)), TFormSubscriptions::kImagePlain);
    EXPECT_EQ(form.ButtonSubscribe->text(), QStringLiteral("Un&subscribe"));
    EXPECT_TRUE(form.ButtonProperties->isEnabled());
    ASSERT_EQ(form.ListView->topLevelItemCount(), 1);
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(0), QStringLiteral("comp.mail.mime"));
    // A group that has just been subscribed has no collection yet, and the page shows that as
    // "never".
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(1), QStringLiteral("never"));
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(2), QString::fromLatin1(kHost));
    testing::SaveScreenshot(form, "subscribed");

    // The group gets a store; unsubscribing deletes it with the group, without asking.
    storage::TMailMessage article;
    for (const char* line : {"From: a@example.com", "Newsgroups: comp.mail.mime",
                             "Message-ID: <m1@example.com>", "", "Body."})
        article.AddLine(line);
    article.SetName("m1@example.com");
    ASSERT_TRUE(article.SaveToStore("news\\groups\\comp.mail.mime\\", true));
    // Files must exist at this point, otherwise the later count of 0 would prove nothing about the
    // deletion.
    ASSERT_GT(GroupStoreFiles(), 0);
    const std::size_t asked = Asked().size();
    // The same button and handler now unsubscribe, because the current group is configured for
    // this host. The unchanged number of questions shows that nothing was asked.
    form.ButtonSubscribeClick();
    EXPECT_EQ(Asked().size(), asked);
    EXPECT_EQ(Configuration().FindNewsgroup("comp.mail.mime"), nullptr);
    EXPECT_EQ(GroupStoreFiles(), 0);
    // With its only subscribed group gone, each ancestor loses its mark as well.
    for (QTreeWidgetItem* shown : {node, mail, comp, host})
        EXPECT_EQ(Image(shown), TFormSubscriptions::kImagePlain);
    EXPECT_EQ(form.ListView->topLevelItemCount(), 0);
    EXPECT_EQ(form.ButtonSubscribe->text(), QStringLiteral("&Subscribe"));
}

TEST_F(SubscriptionsTest, NamesThatCannotBeGroupsAreRefused) {
    WriteList(kHost, "../x\r\na..b\r\na/b\r\nshared.group\r\n");
    WriteList(kOtherHost, "shared.group\r\n");
    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    for (const char* name : {"../x", "a..b", "a/b"}) {
        SCOPED_TRACE(name);
        QTreeWidgetItem* node = SelectGroup(form, kHost, name);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->text(0).toStdString(), name);
        // The button is enabled for these names too. The name is judged on the click, so the
        // refusal shows up as a message and not as a grey button.
        EXPECT_TRUE(form.ButtonSubscribe->isEnabled());
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        form.ButtonSubscribeClick();
        ASSERT_FALSE(Asked().empty());
        EXPECT_EQ(Asked().back().text, kNewsgroupInvalid);
        // A refused name must leave no trace: no group in the configuration and no subscribed
        // image on the node.
        EXPECT_EQ(Configuration().FindNewsgroup(name), nullptr);
        EXPECT_EQ(Image(node), TFormSubscriptions::kImagePlain);
    }
    // A group of one host is not taken over (nor dropped) from another host's list.
    SelectGroup(form, kHost, "shared.group");
    form.ButtonSubscribeClick();
    QTreeWidgetItem* other = SelectGroup(form, kOtherHost, "shared.group");
    ASSERT_NE(other, nullptr);
    // A group of this name is configured, but for the first host. Under the second host the node
    // therefore still offers to subscribe and does not offer to remove the other host's group.
    EXPECT_EQ(form.ButtonSubscribe->text(), QStringLiteral("&Subscribe"));
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.ButtonSubscribeClick();
    // The click ends in a message, and the group keeps the host it was first subscribed from.
    EXPECT_EQ(Asked().back().text, kNewsgroupExists);
    const auto group = Configuration().FindNewsgroup("shared.group");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->m_NewsHost, kHost);
    EXPECT_EQ(Image(other), TFormSubscriptions::kImagePlain);
}

TEST_F(SubscriptionsTest, SubscriptionsPageListsTheConfiguredGroups) {
    auto local = std::make_shared<storage::TConfigNewsgroup>("local.talk");
    // A local group needs no news host. The page shows "Local Group" in place of a collection time
    // and "Local Host" in place of a server.
    local->SetOption(storage::kNGLocalGroup, true);
    Configuration().AddNewsgroup(local);
    auto fresh = std::make_shared<storage::TConfigNewsgroup>("misc.old");
    fresh->m_NewsHost = kOtherHost;
    // A last collection as early as 1989 is still listed as "never", so the text does not depend
    // on the field being unset.
    fresh->m_LastCollection = storage::EncodeDate(1989, 12, 31);
    Configuration().AddNewsgroup(fresh);
    auto collected = std::make_shared<storage::TConfigNewsgroup>("misc.new");
    collected->m_NewsHost = kHost;
    // Half a day added to the date makes noon, which has to appear as "12:00 GMT" in the row.
    collected->m_LastCollection = storage::EncodeDate(2024, 3, 5) + 0.5;
    Configuration().AddNewsgroup(collected);

    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    form.PageControl->setCurrentWidget(form.TabSheetSubscriptions);
    ASSERT_EQ(form.ListView->topLevelItemCount(), 3);
    // Joins the three columns with bars, so that one comparison covers a whole row.
    const auto row = [&form](int index) {
        const QTreeWidgetItem* item = form.ListView->topLevelItem(index);
        return item->text(0) + "|" + item->text(1) + "|" + item->text(2);
    };
    // The rows are sorted by name: "misc.old" was added before "misc.new" but comes after it.
    EXPECT_EQ(row(0), QStringLiteral("local.talk|Local Group|Local Host"));
    EXPECT_EQ(row(2), QStringLiteral("misc.old|never|empty.example.org"));
    EXPECT_TRUE(row(1).startsWith(QStringLiteral("misc.new|")));
    // The time before the bracket is not compared in full. Only the year and the part in GMT are
    // fixed here.
    EXPECT_TRUE(row(1).contains(QStringLiteral(", 2024 at ")) &&
                row(1).endsWith(QStringLiteral(" (12:00 GMT)|news.example.com")))
        << row(1).toStdString();

    EXPECT_FALSE(form.ButtonSubscribe->isEnabled());
    EXPECT_FALSE(form.ButtonProperties->isEnabled());
    // On this page the buttons follow the selection in the list. Row 2 is "misc.old", the group
    // that the click below removes.
    form.ListView->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(form.ButtonSubscribe->isEnabled());
    EXPECT_EQ(form.ButtonSubscribe->text(), QStringLiteral("Un&subscribe"));
    EXPECT_TRUE(form.ButtonProperties->isEnabled());
    testing::SaveScreenshot(form, "subscriptions");
    form.ButtonSubscribeClick();
    EXPECT_EQ(Configuration().FindNewsgroup("misc.old"), nullptr);
    EXPECT_EQ(form.ListView->topLevelItemCount(), 2);

    // "&Create" adds the group the create dialog makes.
    QTimer::singleShot(0, [] {
        // The timer was queued before the click, so this runs inside the dialog's own event loop,
        // while the click handler is still waiting for the dialog to finish.
        auto* dialog = dynamic_cast<TFormCreateNewsGroup*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->EditName->setText(QStringLiteral("Office.Chat"));
        dialog->CheckLocal->setChecked(true);
        dialog->accept();
    });
    form.ButtonCreateClick();
    // The name was typed as "Office.Chat" and is looked up in lower case.
    const auto created = Configuration().FindNewsgroup("office.chat");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->HasOption(storage::kNGLocalGroup));
    EXPECT_EQ(form.ListView->topLevelItemCount(), 3);
    // Sorted by name, the new group follows "local.talk" and "misc.new", which puts it in row 2.
    EXPECT_EQ(form.ListView->topLevelItem(2)->text(1), QStringLiteral("Local Group"));
}

TEST_F(SubscriptionsTest, FindStepsThroughMatchesAndGoesToThem) {
    WriteList(kHost, "alt.lang.x m\r\ncomp.lang.c\r\ncomp.lang.python\r\nmisc.test n\r\n");
    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    EXPECT_EQ(form.PanelSearch->height(), ScalePixels(TFormSubscriptions::kSearchPanelHeight));
    // The window's minimum height takes in the search panel: 300 before the first result and 340
    // once the panel has grown, both scaled to the display.
    EXPECT_EQ(form.minimumSize(), QSize(ScalePixels(385), ScalePixels(41 + 259)));
    EXPECT_TRUE(form.EditFound->isHidden());

    // The capitals have to match "lang" in the list, so the search ignores case.
    form.EditFind->setText(QStringLiteral("LANG"));
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    // No node is current yet, so there is no host whose list could be searched and the click ends
    // in a request to select one.
    form.ButtonSearchClick();
    EXPECT_EQ(Asked().back().text, kSelectNewsServer);

    form.TreeView->setCurrentItem(Root(form, kHost));
    std::vector<std::string> found;
    // Three of the four groups match, so the fourth click wraps round to the first match. It also
    // leaves "alt.lang.x" as the result that "Go To" uses below.
    for (int i = 0; i < 4; ++i) {
        form.ButtonSearchClick();
        found.push_back(form.EditFound->text().toStdString());
    }
    EXPECT_EQ(found, (std::vector<std::string>{"alt.lang.x (moderated)", "comp.lang.c",
                                               "comp.lang.python", "alt.lang.x (moderated)"}));
    EXPECT_TRUE(form.ButtonSearch->isEnabled());
    EXPECT_FALSE(form.EditFound->isHidden());
    EXPECT_TRUE(form.ButtonGoTo->isEnabled());
    EXPECT_EQ(form.PanelSearch->height(), ScalePixels(TFormSubscriptions::kSearchPanelGrownHeight));
    EXPECT_EQ(form.minimumSize(), QSize(ScalePixels(385), ScalePixels(81 + 259)));

    // "Go To" from the other page: the path expanded, the group selected.
    form.PageControl->setCurrentWidget(form.TabSheetSubscriptions);
    form.ButtonGoToClick();
    // Going to a result has to bring the tree's page to the front, because the node would
    // otherwise be selected out of sight.
    EXPECT_EQ(form.PageControl->currentWidget(), form.TabSheetServer);
    QTreeWidgetItem* node = form.TreeView->currentItem();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), QStringLiteral("alt.lang.x (moderated)"));
    EXPECT_TRUE(node->isSelected());
    EXPECT_EQ(node->parent()->text(0), QStringLiteral("alt.lang (1 groups)"));
    // The nodes were never expanded by hand here, so both levels above the group were filled and
    // opened by "Go To" itself.
    EXPECT_TRUE(node->parent()->isExpanded());
    EXPECT_TRUE(node->parent()->parent()->isExpanded());
    EXPECT_TRUE(form.ButtonSubscribe->isEnabled());

    // A group that takes no posts shows so.
    EXPECT_EQ(SelectGroup(form, kHost, "misc.test n")->text(0),
              QStringLiteral("misc.test (no posting)"));
    testing::SaveScreenshot(form, "search");
}

TEST_F(SubscriptionsTest, LargeListIsReadOnceAndExpandedOneLevelAtATime) {
    // 50 hierarchies of 20 sub-hierarchies of 50 groups.
    std::string lines;
    // The longest line, such as "h49.s19.group49" with its line end, takes 17 characters and a
    // terminator, well within 40.
    char name[40];
    for (int h = 0; h < 50; ++h)
        for (int s = 0; s < 20; ++s)
            for (int g = 0; g < 50; ++g) {
                std::snprintf(name, sizeof name, "h%02d.s%02d.group%02d\r\n", h, s, g);
                lines += name;
            }
    WriteList(kHost, lines);
    TFormSubscriptions form(Configuration());
    form.LoadSettings();
    QTreeWidgetItem* host = Root(form, kHost);
    ASSERT_NE(host, nullptr);
    // Repeating the round shows that neither expanding nor collapsing leaves nodes behind and that
    // later rounds do without the file.
    for (int round = 0; round < 3; ++round) {
        host->setExpanded(true);
        // The first level, each with its one empty child.
        ASSERT_EQ(host->childCount(), 50);
        // 50 hierarchies and one blank child in each make 100. Had deeper levels been filled at
        // once, the count would run to tens of thousands.
        EXPECT_EQ(CountBelow(host), 100);
        EXPECT_EQ(host->child(7)->text(0), QStringLiteral("h07 (20 groups)"));
        host->child(7)->setExpanded(true);
        EXPECT_EQ(host->child(7)->childCount(), 20);
        EXPECT_EQ(host->child(7)->child(3)->text(0), QStringLiteral("h07.s03 (50 groups)"));
        // Opening one hierarchy takes away its blank child and adds 20 nodes with a blank child
        // each: 100 - 1 + 40 = 139.
        EXPECT_EQ(CountBelow(host), 100 - 1 + 20 * 2);
        host->setExpanded(false);
        EXPECT_TRUE(HasOnlyEmptyChild(host));
    }
    EXPECT_EQ(form.ListFileReads(), 1);
    // The search, the selection and subscribing read it no more either.
    QTreeWidgetItem* node = SelectGroup(form, kHost, "h49.s19.group49");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), QStringLiteral("h49.s19.group49"));
    form.ButtonSubscribeClick();
    EXPECT_NE(Configuration().FindNewsgroup("h49.s19.group49"), nullptr);
    // Going to a group and subscribing to it work on the list already in memory, so the count
    // stays at one.
    EXPECT_EQ(form.ListFileReads(), 1);
}

TEST_F(SubscriptionsTest, DoneSavesAndThePlacementIsKept) {
    WriteList(kHost, "misc.test\r\n");
    {
        TFormSubscriptions form(Configuration());
        form.LoadSettings();
        // The width of 222 is given and compared unscaled. Column 0 is left alone, so the second
        // form must still show its scaled default of 150.
        form.ListView->setColumnWidth(1, 222);
        form.resize(ScalePixels(600), ScalePixels(500));
        SelectGroup(form, kHost, "misc.test");
        form.ButtonSubscribeClick();
        // Subscribing changes the configuration in memory only. It counts as saved after "Done"
        // and not before.
        EXPECT_FALSE(Configuration().Saved());
        form.ButtonDoneClick();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_TRUE(Configuration().Saved());
    }
    // The first form is gone by now. LoadSettings is not called on this one, so the constructor
    // alone has to restore the placement.
    TFormSubscriptions again(Configuration());
    EXPECT_EQ(again.ListView->columnWidth(1), 222);
    EXPECT_EQ(again.width(), ScalePixels(600));
    EXPECT_EQ(again.ListView->columnWidth(0), ScalePixels(150));
}

TEST_F(SubscriptionsTest, TheConsoleOpensItThroughItsTable) {
    InstallConsoleDialogs();
    ASSERT_TRUE(static_cast<bool>(ConsoleDialogs().ShowSubscriptions));
    // The table's function takes no arguments, so the window finds its configuration through this
    // registration. It is taken back at the end because the fixture destroys the configuration.
    runtime::SetServerConfig(&Configuration());
    // Queued before the call below, which blocks in the modal window. Closing the window from here
    // is what lets that call return.
    QTimer::singleShot(0, [] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(modal->objectName(), QStringLiteral("FormSubscriptions"));
        EXPECT_EQ(testing::Find<QTreeWidget>(*modal, "TreeView").topLevelItemCount(), 2);
        modal->close();
    });
    // The answer is true although the window was closed without "Done", so it says that the window
    // was shown and not that anything was accepted.
    EXPECT_TRUE(ConsoleDialogs().ShowSubscriptions());
    runtime::SetServerConfig(nullptr);
}

} // namespace
} // namespace vorlix::console
