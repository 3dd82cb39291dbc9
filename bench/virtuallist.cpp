// virtuallist.cpp - benchmark of the owner-data list view: a report view of 1,000,000 rows
// and six columns whose owner makes every text on demand, painted on the offscreen platform.
// Prints the time to the first paint, the time to page from the top to the bottom (one paint
// per page) and how many times the owner was asked per page.
//
//   bench_virtual_list [rows]     (default 1000000; run with QT_QPA_PLATFORM=offscreen)
#include "console/virtuallist.h"
#include "platform/ui/application.h"

#include <QScrollBar>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorlix;

namespace {

double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    platform::ui::TApplication application(argc, argv);
    console::TVirtualListView list;
    list.SetViewStyle(console::vsReport);
    list.SetExtendedStyles(console::lvxFullRowSelect);
    for (const char* caption : {"Filename", "From", "Subject", "Date", "Size", "Status"}) {
        list.Columns().Add(caption, 120);
    }
    long long calls = 0;
    list.OnODGetItemInfo = [&calls](console::TVirtualListView&, int item, int subItem, int mask,
                                    console::TODItemInfo& info) {
        ++calls;
        if (mask & console::imText) {
            char text[64];
            std::snprintf(text, sizeof text, "Row %d, column %d", item, subItem);
            info.Text = text;
        }
    };
    list.resize(900, 700);

    const auto start = std::chrono::steady_clock::now();
    list.SetItemCount(rows);
    list.show();
    // Painting starts once the platform has exposed the window.
    while (list.windowHandle() == nullptr || !list.windowHandle()->isExposed()) {
        platform::ui::TApplication::ProcessMessages();
    }
    list.ReportView()->viewport()->repaint();
    const double firstPaint = Milliseconds(start);
    const long long firstCalls = calls;

    QScrollBar* scroll = list.ReportView()->verticalScrollBar();
    calls = 0;
    int pages = 0;
    const auto paging = std::chrono::steady_clock::now();
    while (scroll->value() < scroll->maximum()) {
        scroll->setValue(scroll->value() + scroll->pageStep());
        list.ReportView()->viewport()->repaint();
        ++pages;
    }
    const double pagingTime = Milliseconds(paging);

    std::printf("rows: %d, columns: 6, window 900 x 700\n", rows);
    std::printf("first paint: %.1f ms (%lld owner calls)\n", firstPaint, firstCalls);
    std::printf("top to bottom: %d pages in %.1f ms (%.3f ms a page)\n", pages, pagingTime,
                pages > 0 ? pagingTime / pages : 0.0);
    std::printf("owner calls per page: %.1f\n",
                pages > 0 ? static_cast<double>(calls) / pages : 0.0);
    return 0;
}
