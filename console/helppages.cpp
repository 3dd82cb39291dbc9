// helppages.cpp - the forms' documentation pages.
#include "console/helppages.h"

#include "platform/ui/help.h"

#include <QString>
#include <QWidget>

#include <utility>

namespace vorlix::console {
namespace {

// Maps a widget to a documentation page and hands that page to the GUI layer's help. HelpPageOf
// climbs from the widget to its window, compares the window's object name with this table and
// returns the page beside it, or the console page when nothing matches. ShowWindowHelp and
// ShowWindowHelpContents both go through it, so a topic and the contents open on the same page for
// the same window. The table is constant and no other state is kept.
constexpr std::pair<std::string_view, std::string_view> kFormPages[] = {
    // Mail: mailboxes, lists, archives, groups, the queues, collection, routing, filters,
    // templates and the mail services.
    {"FormPropertiesMailbox", kMailHelpPage},
    {"FormPropertiesPostmaster", kMailHelpPage},
    {"FormRenameMailbox", kMailHelpPage},
    {"FormImportMailboxINI", kMailHelpPage},
    {"FormImportMailboxCSV", kMailHelpPage},
    {"FormPropertiesMailinglist", kMailHelpPage},
    {"FormPropertiesSubscriber", kMailHelpPage},
    {"FormPropertiesArchive", kMailHelpPage},
    {"FormAddArchiveFile", kMailHelpPage},
    {"FormPropertiesMailGroup", kMailHelpPage},
    {"FormPropertiesInbox", kMailHelpPage},
    {"FormPropertiesOutbox", kMailHelpPage},
    {"FormPropertiesMessage", kMailHelpPage},
    {"FormPropertiesPOP3", kMailHelpPage},
    {"FormPropertiesPOP3Account", kMailHelpPage},
    {"FormPropertiesRouting", kMailHelpPage},
    {"FormPropertiesFilter", kMailHelpPage},
    {"FormPropertiesTemplate", kMailHelpPage},
    {"FormSubclassTemplate", kMailHelpPage},
    {"FormPropertiesSMTPService", kMailHelpPage},
    {"FormPropertiesPOP3Service", kMailHelpPage},
    {"FormPropertiesGatewayService", kMailHelpPage},
    // News: the exchange, news hosts, groups, gateways, articles and the NNTP service.
    {"FormPropertiesNews", kNewsHelpPage},
    {"FormPropertiesNewsHost", kNewsHelpPage},
    {"FormPropertiesNewsgroup", kNewsHelpPage},
    {"FormPropertiesLocalGroup", kNewsHelpPage},
    {"FormCreateNewsGroup", kNewsHelpPage},
    {"FormPropertiesMailGate", kNewsHelpPage},
    {"FormPropertiesArticle", kNewsHelpPage},
    {"FormSubscriptions", kNewsHelpPage},
    {"FormPropertiesNNTPService", kNewsHelpPage},
    // The web server, proxy, cache, crawlers and tunnel.
    {"FormPropertiesHTTPService", kWebHelpPage},
    {"FormPropertiesProxyTunnel", kWebHelpPage},
    {"FormEditProxyFirewall", kWebHelpPage},
    {"FormWebCrawlers", kWebHelpPage},
    {"FormPropertiesCrawler", kWebHelpPage},
    {"FormFileTypes", kWebHelpPage},
    // Scripting: scripts, automated scripts and their schedules.
    {"FormScripts", kScriptingHelpPage},
    {"FormPropertiesAutoScript", kScriptingHelpPage},
    {"FormPropertiesSchedule", kScriptingHelpPage},
    {"FormEditScript", kScriptingHelpPage},
    {"FormScriptGraph", kScriptingHelpPage},
    // Dial-up and the cycle.
    {"FormPropertiesRAS", kDialupHelpPage},
    {"FormRasEntry", kDialupHelpPage},
    {"FormSchedule", kDialupHelpPage},
    {"FormDialup", kDialupHelpPage},
    {"FormSynchronisation", kDialupHelpPage},
    // Operations: the server, services, users, reports, logs, the firewall and finger.
    {"FormPropertiesServer", kOperationsHelpPage},
    {"FormServices", kOperationsHelpPage},
    {"FormUsers", kOperationsHelpPage},
    {"FormPropertiesUser", kOperationsHelpPage},
    {"FormPropertiesReport", kOperationsHelpPage},
    {"FormPropertiesFirewall", kOperationsHelpPage},
    {"FormPropertiesLogService", kOperationsHelpPage},
    {"FormPropertiesFingerService", kOperationsHelpPage},
    {"FormPropertiesFinger", kOperationsHelpPage},
    {"FormEditFinger", kOperationsHelpPage},
    {"FormFinger", kOperationsHelpPage},
    {"FormAutoFinger", kOperationsHelpPage},
    {"FormEventLog", kOperationsHelpPage},
    {"FormLog", kOperationsHelpPage},
};

} // namespace

// The search is linear and the match exact, including upper and lower case. A button on a window
// named "FormSchedule" gives "dialup.md"; a window with an empty name gives the console page. The
// result views constant data, so it stays valid after the call.
std::string_view HelpPageOf(const QWidget* widget) {
    if (widget == nullptr) {
        return kConsoleHelpPage;
    }
    // window() yields the top-level widget around this one, or the widget itself if it has none,
    // so a control deep inside a tab page still finds its form. The byte array must stay a named
    // local, because the view on the next line points into its buffer.
    const QByteArray name = widget->window()->objectName().toLatin1();
    const std::string_view form(name.constData(), static_cast<std::size_t>(name.size()));
    for (const auto& [formName, page] : kFormPages) {
        if (formName == form) {
            return page;
        }
    }
    return kConsoleHelpPage;
}

// The topic number is passed on unchanged; the widget decides just the page. A null widget is
// allowed and leads to the console page.
void ShowWindowHelp(const QWidget* widget, int topic) {
    platform::ui::ShowHelpTopic(topic, HelpPageOf(widget));
}

void ShowWindowHelpContents(const QWidget* widget) {
    platform::ui::ShowHelpContents(HelpPageOf(widget));
}

} // namespace vorlix::console
