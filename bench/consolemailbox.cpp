// consolemailbox.cpp - benchmark of the console's mailbox list: a mailbox volume store filled
// beforehand (bench_fill_store) is selected in the console on the offscreen platform. Prints the
// time to show the list, the time to page from the top to the bottom (one paint per page) and
// how many store reads (row questions) each page made.
//
//   bench_console_mailbox DATABASE MAILBOX    (run with QT_QPA_PLATFORM=offscreen)
#include "console/console.h"
#include "platform/ui/application.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/mailenv.h"

#include <QScrollBar>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <string>

using namespace vorlix;

namespace {

// Times the mailbox list by driving the console's own form. main first installs the configuration
// and the message database as process-wide objects, then shows the form, waits until it is exposed
// and looks up the mailbox's tree node. It wraps the list's row callback in a counter, times the
// selection with one forced paint, and then times one repaint per scroll step. Both timings use
// the steady clock, so a change of the system time cannot distort them.
double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE MAILBOX\n", argv[0]);
        return 2;
    }
    const std::string database = argv[1];
    const std::string mailbox = argv[2];
    platform::ui::TApplication application(argc, argv);
    storage::TConfigEnvironment env;
    env.m_Build = "1";
    env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    storage::TConfig config(database, env);
    // A mailbox missing from the configuration is added before the form is made, so the tree can
    // have a node to select.
    if (config.FindMailslot(mailbox) == nullptr)
        config.AddMailslot(std::make_shared<storage::TConfigMailslot>(mailbox));
    runtime::SetServerConfig(&config);
    storage::TAFSDatabase store(database);
    storage::SetMessageDatabase(&store);

    // Declared after config and store, so it is destroyed before the objects that the process-wide
    // pointers refer to.
    console::TFormConsole form;
    form.resize(1000, 750);
    form.show();
    // The native window does not exist at first, and painting needs an exposed one; events are
    // pumped until both hold.
    while (form.windowHandle() == nullptr || !form.windowHandle()->isExposed())
        platform::ui::TApplication::ProcessMessages();

    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < form.NodeMailboxes->childCount(); ++i)
        if (form.NodeMailboxes->child(i)->text(0).toStdString() == mailbox)
            node = form.NodeMailboxes->child(i);
    if (node == nullptr) {
        std::fprintf(stderr, "no node for the mailbox %s\n", mailbox.c_str());
        return 1;
    }
    long long reads = 0;
    auto answer = form.ListView->OnODGetItemInfo;
    form.ListView->OnODGetItemInfo = [&](console::TVirtualListView& list, int item, int subItem,
                                         int mask, console::TODItemInfo& info) {
        ++reads;
        answer(list, item, subItem, mask, info);
    };

    const auto start = std::chrono::steady_clock::now();
    form.TreeView->setCurrentItem(node);
    // repaint() paints before it returns, while update() would only queue the work and leave it
    // out of the time.
    form.ListView->ReportView()->viewport()->repaint();
    const double shown = Milliseconds(start);
    const long long shownReads = reads;

    QScrollBar* scroll = form.ListView->ReportView()->verticalScrollBar();
    reads = 0;
    int pages = 0;
    const auto paging = std::chrono::steady_clock::now();
    // setValue stops at the maximum, so the last step may be short: with a maximum of 95 and a
    // page step of 30 the values are 30, 60, 90, 95, which is four pages.
    while (scroll->value() < scroll->maximum()) {
        scroll->setValue(scroll->value() + scroll->pageStep());
        form.ListView->ReportView()->viewport()->repaint();
        ++pages;
    }
    const double pagingTime = Milliseconds(paging);

    std::printf("rows: %d, columns: %d\n", form.RowCount(), form.ListView->Columns().Count());
    std::printf("list shown: %.1f ms (%lld store reads)\n", shown, shownReads);
    std::printf("top to bottom: %d pages in %.1f ms (%.3f ms a page)\n", pages, pagingTime,
                pages > 0 ? pagingTime / pages : 0.0);
    std::printf("store reads per page: %.1f\n",
                pages > 0 ? static_cast<double>(reads) / pages : 0.0);
    // The counting callback refers to locals that are destroyed before the form, so the original
    // one is put back first.
    form.ListView->OnODGetItemInfo = answer;
    return 0;
}
