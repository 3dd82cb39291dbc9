// autofing.cpp - the window of a stored finger result.
#include "console/autofing.h"

#include "console/openwindows.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "runtime/finger.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "storage/vfs.h"

#include <QFontDatabase>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>

namespace vorlix::console {

namespace {

// Shows the stored finger result of an account, keeping one registered window per account.
// ShowAutoFingerResult closes the account's earlier window, checks that the configuration,
// database, entry and record are there, reads two lists of lines from the record and fills a new
// window with them. The windows share one static map, keyed by the account in lower case, whose
// guarded pointers turn null when a window is deleted. A window frees itself on closing, and its
// destructor clears its own map entry. A failed check ends quietly, while an exception is logged.
std::string Key(std::string account) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF. "Smith" and "SMITH" both become "smith" and so share one window.
    std::transform(account.begin(), account.end(), account.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return account;
}

// A fixed-width font without wrapping keeps text that was laid out in columns aligned. The parent
// owns the memo.
QPlainTextEdit* Memo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return memo;
}

// Line breaks go only between lines, so two lines give one break and an empty list gives an empty
// text.
QString LinesOf(const platform::TStrings& lines) {
    QStringList text;
    for (int i = 0; i < lines.Count(); ++i) {
        text << QString::fromStdString(lines.Get(i));
    }
    return text.join(QLatin1Char('\n'));
}

} // namespace

std::map<std::string, QPointer<TFormAutoFinger>>& OpenFingerWindows() {
    static std::map<std::string, QPointer<TFormAutoFinger>> windows;
    return windows;
}

// Null means either that there is no entry or that the entry's window has already been deleted.
TFormAutoFinger* FindFingerWindow(const std::string& account) {
    auto& windows = OpenFingerWindows();
    const auto found = windows.find(Key(account));
    return found != windows.end() ? found->second.data() : nullptr;
}

TFormAutoFinger::TFormAutoFinger(const std::string& account, QWidget* parent)
    : QDialog(parent), m_account(account) {
    setObjectName(QStringLiteral("FormAutoFinger"));
    // Qt deletes the window when it closes, so it must be created with new and never on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMinMaxButtonsHint);
    setWindowTitle(QStringLiteral("Finger (%1)").arg(QString::fromStdString(account)));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    MemoFinger = Memo(splitter, "MemoFinger");
    PanelChanges = new QWidget(splitter);
    PanelChanges->setObjectName(QStringLiteral("PanelChanges"));
    auto* changesLabel = new QLabel(QStringLiteral("Changes since earlier fingers:"), PanelChanges);
    MemoChanges = Memo(PanelChanges, "MemoChanges");
    auto* panelLayout = new QVBoxLayout(PanelChanges);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(changesLabel);
    panelLayout->addWidget(MemoChanges);
    // The order gives the result index 0 and the changes index 1, which the stretch factors rely
    // on to share spare height 3 to 2.
    splitter->addWidget(MemoFinger);
    splitter->addWidget(PanelChanges);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    resize(560, 420);
}

TFormAutoFinger::~TFormAutoFinger() {
    auto& windows = OpenFingerWindows();
    const auto found = windows.find(Key(m_account));
    // Deletion after a close is deferred, so a newer window may already stand under the same key.
    // Its entry must stay; only a null entry or this window's own is erased.
    if (found != windows.end() && (found->second.isNull() || found->second.data() == this)) {
        windows.erase(found);
    }
}

void TFormAutoFinger::showEvent(QShowEvent* event) {
    RegisterOpenWindow(this);
    QDialog::showEvent(event);
}

void TFormAutoFinger::hideEvent(QHideEvent* event) {
    UnregisterOpenWindow(this);
    QDialog::hideEvent(event);
}

void ShowAutoFingerResult(const std::string& account) {
    try {
        if (TFormAutoFinger* open = FindFingerWindow(account)) {
            // Erased before closing, so the map no longer leads to a window on its way out. This
            // comes ahead of the checks below: if one of them fails, the old window is gone and no
            // new one appears.
            OpenFingerWindows().erase(Key(account));
            open->close(); // frees itself
        }
        storage::TConfig* config = runtime::ServerConfig();
        storage::TAFSDatabase* database = storage::MessageDatabase();
        // The account becomes part of a file path below, so a name that fails the component check
        // is turned away first.
        if (config == nullptr || database == nullptr || !platform::IsSafeNameComponent(account)) {
            return;
        }
        const std::shared_ptr<storage::TConfigFinger> entry = config->FindFingerClient(account);
        if (!entry) {
            return;
        }
        bool recordChanges = false;
        std::int32_t size = 0;
        // Both values are copied within one WithObjects call, and the code after it uses only the
        // copies.
        config->WithObjects([&](const storage::TConfigObjects&) {
            recordChanges = entry->m_RecordChanges;
            size = entry->m_LastSize;
        });
        if (size == 0) {
            return;
        }
        const std::string path = database->HostPath(runtime::FingerRecordName(account));
        if (!platform::FileExists(path)) {
            return;
        }
        platform::TMemoryStream record;
        record.LoadFromFile(path);
        if (record.Size() == 0) {
            return;
        }
        // Both lists come from the same stream one after the other, the second starting where the
        // first ended, so these two reads must keep their order.
        const auto latest = storage::TStreamStringList::CreateFromStream(record);
        const auto changes = storage::TStreamStringList::CreateFromStream(record);

        auto* form = new TFormAutoFinger(account); // frees itself when closed
        OpenFingerWindows()[Key(account)] = form;
        form->MemoFinger->setPlainText(LinesOf(*latest));
        form->MemoChanges->setPlainText(LinesOf(*changes));
        // The changes are filled in even when the entry does not record them; only the panel is
        // hidden.
        form->PanelChanges->setVisible(recordChanges);
        form->show();
    } catch (const std::exception& error) {
        runtime::LogException(error, "Displaying Finger Results");
    }
}

} // namespace vorlix::console
