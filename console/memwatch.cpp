// memwatch.cpp - the diagnostics window.
#include "console/memwatch.h"

#include "mail/outbroker.h"
#include "platform/mainthread.h"
#include "platform/stringlist.h"
#include "runtime/activity.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <malloc.h>

namespace vorlix::console {

namespace {

// Shows allocator figures against two marks, the message database's directories, the outbound
// broker's lists and the last socket activity, refreshed by a timer that runs while the window is
// shown. A dial test uses a TRemoteAccessService made on first need; its reports pass through
// TMyNotification, which posts them to the main thread and reaches the window through a weakly
// held sink. These captions, the values of MemoryStatus and the rows of ListView share one order
// and must be changed together.
const char* const kRowCaptions[kMemoryRows] = {
    "Total Address Space", "Total Uncommitted", "Total Committed", "Total Allocated", "Total Free",
    "Free Small",          "Free Big",          "Unused",          "Overhead",
};

// Rebuilds the list from nothing, so a selection does not survive a refresh.
void Replace(QListWidget* list, const std::vector<std::string>& lines) {
    list->clear();
    for (const std::string& line : lines) {
        list->addItem(QString::fromStdString(line));
    }
}

std::vector<std::string> Lines(const platform::TStrings& strings) {
    std::vector<std::string> lines;
    for (int i = 0; i < strings.Count(); ++i) {
        lines.push_back(strings.Get(i));
    }
    return lines;
}

QListWidget* List(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

// Adding the content to the box's layout makes it a child of the box, whatever parent it was
// created with.
QGroupBox* Titled(QWidget* parent, const char* title, QWidget* content) {
    auto* box = new QGroupBox(QString::fromLatin1(title), parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(content);
    return box;
}

} // namespace

TMemoryStatus MemoryStatus() {
    // The allocator keeps no reserved-but-uncommitted space: all it holds is committed, from
    // the main arena (arena) and from blocks mapped on their own (hblkhd).
    const struct mallinfo2 info = mallinfo2();
    // Blocks mapped on their own are counted in neither arena nor uordblks, so they are added to
    // both sums. With arena 1000, hblkhd 200, uordblks 600, fordblks 400 and fsmblks 50, held is
    // 1200, allocated 800, free 400, Free Big 350 and Overhead 0.
    const auto held = static_cast<std::int64_t>(info.arena + info.hblkhd);
    const auto allocated = static_cast<std::int64_t>(info.uordblks + info.hblkhd);
    const auto free = static_cast<std::int64_t>(info.fordblks);
    const auto freeSmall = static_cast<std::int64_t>(info.fsmblks); // the fast bins
    return {
        held,                                     // Total Address Space
        0,                                        // Total Uncommitted
        held,                                     // Total Committed
        allocated,                                // Total Allocated
        free,                                     // Total Free
        freeSmall,                                // Free Small
        free - freeSmall,                         // Free Big
        static_cast<std::int64_t>(info.keepcost), // Unused: the releasable top of the heap
        held - allocated - free,                  // Overhead
    };
}

// The time is taken when the report comes in, not when the main thread gets round to showing it.
void TMyNotification::Post(const std::string& text) {
    const std::string line = storage::FormatDateTime("hh:nn:ss", storage::Now()) + text;
    // The closure holds the weak sink and its own copy of the line, not this object, so it can run
    // after the notification is gone. Locking the sink fails once the window has dropped it, and
    // the line is then discarded.
    platform::PostToMainThread([sink = m_sink, line] {
        if (const auto target = sink.lock(); target && target->add) {
            target->add(line);
        }
    });
}

void TMyNotification::Connected(const std::string& entry) {
    Post("CONNECTED: " + entry);
}

void TMyNotification::Disconnected(const std::string& entry) {
    Post("DISCONNECTED: " + entry);
}

void TMyNotification::Error(const std::string& entry, int code) {
    Post("ERROR: " + entry + " -- " + std::to_string(code));
}

void TMyNotification::Notify(const std::string& entry, std::uint32_t state) {
    Post("NOTIFY: " + entry + " -- " + std::to_string(state));
}

TFormMemoryWatch::TFormMemoryWatch(QWidget* parent)
    : QDialog(parent), m_sink(std::make_shared<TMyNotification::TSink>()) {
    setObjectName(QStringLiteral("FormMemoryWatch"));
    setWindowTitle(QStringLiteral("Memory Manager"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint);

    ListView = new QTreeWidget(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setRootIsDecorated(false);
    ListView->setHeaderLabels({QString(), QStringLiteral("Current"), QStringLiteral("Mark 1"),
                               QStringLiteral("Mark 2"), QStringLiteral("(C - M1)"),
                               QStringLiteral("(M1 - M2)")});
    ListView->setColumnWidth(0, 140);
    for (int column = 1; column <= 5; ++column) {
        ListView->setColumnWidth(column, 80);
        ListView->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Timer1Timer finds these rows by index, so nothing may be inserted before or between them.
    // The exception row is added after them, where the refresh loop does not reach.
    for (const char* caption : kRowCaptions) {
        auto* row = new QTreeWidgetItem(ListView, {QString::fromLatin1(caption)});
        for (int column = 1; column <= 5; ++column) {
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    // The allocator reports no error codes of its own: a failed allocation throws.
    auto* exceptionRow =
        new QTreeWidgetItem(ListView, {QStringLiteral("MM Exception ID"), QStringLiteral("-")});
    exceptionRow->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

    ListOpen = List(this, "ListOpen");
    ListCache = List(this, "ListCache");
    ListThreads = List(this, "ListThreads");
    ListBlocks = List(this, "ListBlocks");
    ListContent = List(this, "ListContent");
    ListContent->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    LabelActivity = new QLabel(this);
    LabelActivity->setObjectName(QStringLiteral("LabelActivity"));

    auto* buttons = new QHBoxLayout;
    // The handler keeps the member pointer by value, because the parameter is gone by the time of
    // a click. The outer reference capture serves just while the constructor runs.
    const auto button = [&](const char* name, const char* caption,
                            void (TFormMemoryWatch::*click)()) {
        auto* control = new QPushButton(QString::fromLatin1(caption), this);
        control->setObjectName(QString::fromLatin1(name));
        connect(control, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
        buttons->addWidget(control);
    };
    button("Button1", "Mark 1", &TFormMemoryWatch::Button1Click);
    button("Button2", "Mark 2", &TFormMemoryWatch::Button2Click);
    buttons->addStretch(1);
    button("Button3", "Connect", &TFormMemoryWatch::Button3Click);
    button("Button5", "Disconnect", &TFormMemoryWatch::Button5Click);
    button("Button4", "Setup", &TFormMemoryWatch::Button4Click);

    auto* lists = new QGridLayout;
    lists->addWidget(Titled(this, "Open Directories", ListOpen), 0, 0);
    lists->addWidget(Titled(this, "Directory Cache Contents", ListCache), 0, 1);
    lists->addWidget(Titled(this, "Threads", ListThreads), 1, 0);
    lists->addWidget(Titled(this, "Blocks", ListBlocks), 1, 1);
    lists->addWidget(Titled(this, "Content", ListContent), 2, 0, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListView);
    layout->addLayout(lists, 1);
    layout->addWidget(LabelActivity);
    layout->addLayout(buttons);
    resize(640, 720);

    // The timer is created stopped; showEvent starts it.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // The function holds a plain pointer to the window, so the sink must not outlive it. The
    // window has the owning reference and gives it up first in its destructor.
    m_sink->add = [this](const std::string& line) {
        ListContent->addItem(QString::fromStdString(line));
    };
    // Both marks start from one snapshot, so the (M1 - M2) column shows 0 until a mark is taken.
    m_mark1 = MemoryStatus();
    m_mark2 = m_mark1;
}

TFormMemoryWatch::~TFormMemoryWatch() {
    // Reports still on their way find no window.
    m_sink.reset();
    // The service is detached from m_notification while both still exist, so it is left with no
    // pointer to a destroyed notifier.
    if (m_dialTestService) {
        m_dialTestService->SetNotifier(nullptr);
    }
}

void TFormMemoryWatch::Button1Click() {
    m_mark1 = MemoryStatus();
}

void TFormMemoryWatch::Button2Click() {
    m_mark2 = MemoryStatus();
}

// The notifier is created and attached before the service is handed out, so the first dial already
// reports. Later calls return the same service, which lets Disconnect act on the one that dialled.
runtime::TRemoteAccessService& TFormMemoryWatch::DialTestService() {
    if (!m_dialTestService) {
        m_notification = std::make_unique<TMyNotification>(m_sink);
        m_dialTestService = std::make_unique<runtime::TRemoteAccessService>();
        m_dialTestService->SetNotifier(m_notification.get());
    }
    return *m_dialTestService;
}

// Does nothing without a running server. The entry is copied once, so the dial, the account and
// the password all refer to the same name.
void TFormMemoryWatch::Button3Click() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return;
    }
    const std::string entry = config->Settings()->m_RASEntry;
    DialTestService().Dial(entry, config->GetRASAccount(entry), config->GetRASPassword(entry));
}

void TFormMemoryWatch::Button5Click() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return;
    }
    DialTestService().HangUp(config->Settings()->m_RASEntry);
}

// Passes the configured entries to the test service; like the other two handlers, it creates the
// service if this is the first button used.
void TFormMemoryWatch::Button4Click() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return;
    }
    DialTestService().SetEntries(config->Settings()->m_RASEntries);
}

void TFormMemoryWatch::Timer1Timer() {
    // A direct call on a hidden window does no work.
    if (!isVisible()) {
        return;
    }
    const TMemoryStatus current = MemoryStatus();
    for (int row = 0; row < kMemoryRows; ++row) {
        QTreeWidgetItem* item = ListView->topLevelItem(row);
        const auto text = [](std::int64_t value) { return QString::number(value); };
        item->setText(1, text(current[row]));
        item->setText(2, text(m_mark1[row]));
        item->setText(3, text(m_mark2[row]));
        // Positive numbers mean growth: current 5000, mark 1 at 4200 and mark 2 at 4000 give 800
        // here and 200 in the next column.
        item->setText(4, text(current[row] - m_mark1[row]));
        item->setText(5, text(m_mark1[row] - m_mark2[row]));
    }
    // Without a message database both directory lists keep what they last showed.
    if (storage::TAFSDatabase* database = storage::MessageDatabase()) {
        platform::TStringList open;
        database->ListOpenDirectories(open);
        Replace(ListOpen, Lines(open));
        platform::TStringList cached;
        database->ListCachedDirectories(cached);
        Replace(ListCache, Lines(cached));
    }
    using TList = mail::TOutboundDeliveryBroker::TList;
    // The box titles do not tell what is listed: "Threads" shows the queued deliveries, "Blocks"
    // those in progress and "Content" the sessions.
    const mail::TOutboundDeliveryBroker& broker = mail::OutboundDeliveryBroker();
    Replace(ListThreads, broker.CopyList(TList::Queued));
    Replace(ListBlocks, broker.CopyList(TList::InProgress));
    Replace(ListContent, broker.CopyList(TList::Sessions));
    LabelActivity->setText(QStringLiteral("Socket Activity Stamp: %1")
                               .arg(QString::fromStdString(storage::FormatDateTime(
                                   "dd/mm/yy hh:nn:ss", runtime::LastSocketActivity()))));
}

// The refresh at the end fills the window at once instead of after the first 2000 ms. Qt already
// counts the widget as visible during this event, so the check in Timer1Timer passes.
void TFormMemoryWatch::showEvent(QShowEvent* event) {
    Timer1->start();
    QDialog::showEvent(event);
    Timer1Timer();
}

// Ends the periodic refresh while the window is hidden; the marks are members and are still there
// when it is shown again.
void TFormMemoryWatch::hideEvent(QHideEvent* event) {
    Timer1->stop();
    QDialog::hideEvent(event);
}

} // namespace vorlix::console
