// helppages_test.cpp - help opens the documentation: where the documentation folder is found,
// the page of each window's area opened through the (recording) opener when "&Help" is pressed,
// and the logged request where the page is missing or nothing opens it.
#include "console/helppages.h"

#include "console/fmasks.h"
#include "console/formschedule.h"
#include "console/particle.h"
#include "console/pautoscript.h"
#include "console/pgatesvc.h"
#include "console/splash.h"
#include "console/usermgr.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/help.h"
#include "runtime/serverobjects.h"
#include "storage/autoscript.h"
#include "storage/services.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempfolder.h"

#include <QPushButton>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using testing::Find;

// The fixture creates a file for each of these. A page expected by a test but absent here would
// have no file, and its request would be logged instead of opened.
constexpr std::string_view kPages[] = {kMailHelpPage,      kNewsHelpPage,      kWebHelpPage,
                                       kConsoleHelpPage,   kScriptingHelpPage, kDialupHelpPage,
                                       kOperationsHelpPage};

// Replaces the opener and the logger with recorders, so a test can tell a page that was opened
// from a request that was only logged.
class HelpPagesTest : public testing::QtTest {
protected:
    HelpPagesTest() {
        for (std::string_view page : kPages)
            std::ofstream(Page(page)) << "# help\n";
        platform::ui::SetDocumentationFolder(m_docs.Path());
        platform::ui::SetHelpOpener([this](const std::string& path) {
            // Throws before the path is recorded, so a failed opening leaves m_opened empty.
            if (m_openerFails)
                throw std::runtime_error("no display");
            m_opened.push_back(path);
        });
        platform::ui::SetQuestionLogger(
            [this](const std::string& line) { m_logged.push_back(line); });
        // This name appears in the text of the logged requests.
        Application().SetHelpFile("vorlix.hlp");
        runtime::SetServerConfig(&Config());
    }
    ~HelpPagesTest() override { runtime::SetServerConfig(nullptr); }

    // The opener's path is compared as text, so this has to join folder and page with the same "/"
    // as the code under test.
    std::string Page(std::string_view page) const {
        return m_docs.Path() + "/" + std::string(page);
    }

    testsupport::TTempFolder m_docs{"vorlix-docs"};
    std::vector<std::string> m_opened;
    std::vector<std::string> m_logged;
    bool m_openerFails = false;
};

TEST_F(HelpPagesTest, TheDocumentationLiesBesideTheProgramElseInTheCheckout) {
    using platform::ui::FindDocumentationFolder;
    testsupport::TTempFolder root{"vorlix-tree"};
    // Two levels below the root, so "../../docs" from here leads to the docs folder directly under
    // it.
    const std::string program = root.Path() + "/build/bin";
    platform::MakeFolderTree(program);
    // A build tree: the checkout's docs, named relative to the program's folder.
    EXPECT_EQ(FindDocumentationFolder(program, "../../docs"), "");
    platform::MakeFolderTree(root.Path() + "/docs");
    // The folders are added step by step, since each result depends on what exists by then. The
    // answer comes back resolved, without ".." and, in the next check, without the trailing slash.
    EXPECT_EQ(FindDocumentationFolder(program, "../../docs"), root.Path() + "/docs");
    EXPECT_EQ(FindDocumentationFolder(program, "../../docs/"), root.Path() + "/docs");
    EXPECT_EQ(FindDocumentationFolder(program, ""), "");
    // An installation: the docs beside the program come first.
    platform::MakeFolderTree(program + "/docs");
    // Both folders exist now, so this shows which one wins and not merely which one is found.
    EXPECT_EQ(FindDocumentationFolder(program, "../../docs"), program + "/docs");
}

TEST_F(HelpPagesTest, EachWindowsHelpOpensThePageOfItsArea) {
    // The factories below capture these by reference, so they are declared first and outlive every
    // form made from them.
    std::vector<std::string> masks;
    storage::TGatewayServiceConfig gateway;
    storage::TAutoScript script;
    const std::vector<TScriptName> names{{"backup", 0}};
    struct TCase {
        // A factory rather than a finished form: the types differ, and each window is created only
        // when its row runs and destroyed at the end of it.
        std::function<std::unique_ptr<QWidget>()> make;
        std::string_view page;
    };
    const TCase cases[] = {
        // "Open the On-line Help" of the welcome window.
        {[] { return std::make_unique<TFormSplash>(); }, kConsoleHelpPage},
        // The article dialog's "&Help" used to do nothing.
        {[] { return std::make_unique<TFormPropertiesArticle>(); }, kNewsHelpPage},
        {[&] { return std::make_unique<TFormFileTypes>(masks); }, kWebHelpPage},
        {[&] { return std::make_unique<TFormPropertiesGatewayService>(gateway); }, kMailHelpPage},
        {[&] { return std::make_unique<TFormUsers>(Config()); }, kOperationsHelpPage},
        {[&] { return std::make_unique<TFormPropertiesAutoScript>(script, names); },
         kScriptingHelpPage},
        {[] { return std::make_unique<TFormSchedule>(); }, kDialupHelpPage},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<QWidget> form = c.make();
        SCOPED_TRACE(form->objectName().toStdString());
        // Cleared for each row, so the comparison demands exactly one opened page for the one
        // click.
        m_opened.clear();
        Find<QPushButton>(*form, "ButtonHelp").click();
        EXPECT_EQ(m_opened, std::vector<std::string>{Page(c.page)});
    }
    EXPECT_EQ(m_logged, std::vector<std::string>{});
}

TEST_F(HelpPagesTest, WithoutThePageOrAnOpenerTheRequestIsLogged) {
    TFormSchedule schedule;
    // Only the schedule's page is removed, and the opener still works at this point, so the first
    // logged line is due to the missing file alone.
    platform::DeleteFile(Page(kDialupHelpPage));
    Find<QPushButton>(schedule, "ButtonHelp").click();
    // The second case is the reverse: the splash window's page exists, but opening it throws. The
    // exception must not escape the click.
    m_openerFails = true;
    TFormSplash splash;
    Find<QPushButton>(splash, "ButtonHelp").click();
    EXPECT_EQ(m_opened, std::vector<std::string>{});
    // The schedule's request names a topic number, while the splash window asks for the contents,
    // so the two lines also show both forms of the logged text.
    EXPECT_EQ(m_logged, (std::vector<std::string>{"Help requested: topic 30059 of vorlix.hlp",
                                                  "Help requested: contents of vorlix.hlp"}));
}

} // namespace
} // namespace vorlix::console
