// evlog.cpp - the event-log windows.
#include "console/evlog.h"

#include "console/imagelists.h"
#include "console/openwindows.h"
#include "platform/registry.h"
#include "platform/ui/controls.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vorlix::console {
namespace {

// Shows the entries of the event-log store in live windows. A window's model holds handles only,
// and the line behind a handle is read again from the store to filter, draw, copy or show it in
// full. New entries come in through AddEntry, while a changed class filter or a released pause
// rebuilds the whole list in RefillList. Filtering reads ClassMask but the choice of icon reads
// the pressed buttons, so the two must change together. Showing a window gets its number first,
// then loads the settings kept under that number, then refills the list; hiding it saves them
// again.
constexpr int kItemHeight = 16;
constexpr int kImageLeft = 2;
constexpr int kTextLeft = 20;
constexpr int kHandleRole = Qt::UserRole;
const char* const kElapsedText = "log entry elapsed";

// A row of the class button table: tag is the class bit tested against ClassMask, and image is an
// index into ImageList16.
struct TToolButtonInfo {
    const char* name;
    const char* hint;
    std::uint32_t tag;
    int image;
};

// The class buttons in toolbar order.
constexpr TToolButtonInfo kClassButtons[] = {
    {"ToolButtonSMTPIn", "SMTP Servers", 0x1, 16},
    {"ToolButton4", "SMTP Clients", 0x2, 17},
    {"ToolButton6", "POP3 Collection", 0x8, 13},
    {"ToolButton5", "POP3 Servers", 0x4, 14},
    {"ToolButton7", "NNTP Collection", 0x20, 10},
    {"ToolButton8", "NNTP Servers", 0x10, 11},
    {"ToolButton9", "HTTP Servers", 0x40, 6},
    {"ToolButton10", "Mail Routers", 0x80, 15},
    {"ToolButton11", "Mailing Lists", 0x100, 8},
    {"ToolButton12", "Archives", 0x200, 1},
    {"ToolButton13", "Mailboxes", 0x400, 9},
    {"ToolButton1", "System Information", 0x10000, 7},
    {"ToolButton14", "Summary", 0x800, 0},
    {"ToolButton15", "Connections", 0x1000, 2},
    {"ToolButton16", "Dialup Service", 0x2000, 4},
    {"ToolButton17", "Errors", 0x4000, 5},
    {"ToolButton18", "Alerts", 0x8000, 18},
};

// Non-owning list of the windows that exist, shown or not. The constructor adds a window and the
// destructor removes it.
std::vector<TFormEventLog*>& Forms() {
    static std::vector<TFormEventLog*> forms;
    return forms;
}

std::uint32_t TagOf(const QToolButton* button) {
    return button->property("Tag").toUInt();
}

QToolButton* MakeToolButton(QToolBar* bar, const char* name, const char* hint, int image,
                            bool checkable) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromLatin1(hint));
    button->setIcon(ObjectImages().ImageList16.Icon(image));
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    button->setFixedSize(platform::ui::ScalePixels(26), platform::ui::ScalePixels(23));
    // Tag 0 shares no bit with any mask, so a button left with it, such as Pause, never takes part
    // in filtering. The constructor overwrites it for the class buttons. ImageIndex is kept beside
    // it because ImageOfClasses needs the number, which the icon cannot give back.
    button->setProperty("Tag", 0u);
    button->setProperty("ImageIndex", image);
    bar->addWidget(button);
    return button;
}

// Draws an item from its handle: the icon of its classes and the line's start.
class TEventLogItemDelegate : public QStyledItemDelegate {
public:
    explicit TEventLogItemDelegate(TFormEventLog* form) : QStyledItemDelegate(form), m_form(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        std::uint32_t classes = 0;
        std::string line;
        if (!runtime::ReadEventLogLine(index.data(kHandleRole).toLongLong(), classes, line)) {
            // With no classes ImageOfClasses returns -1, so a line that cannot be read gets
            // neither icon nor text, only the background.
            classes = 0;
            line.clear();
        }
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QPalette& palette = option.palette;
        painter->save();
        painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
        const int image = m_form->ImageOfClasses(classes);
        if (image >= 0) {
            painter->drawPixmap(option.rect.left() + kImageLeft, option.rect.top(),
                                ObjectImages().ImageList16.Pixmap(image));
        }
        // Only the first 1025 bytes are converted and drawn, which bounds the work for a very long
        // line; the panel below the list shows the whole of it.
        if (line.size() > static_cast<std::size_t>(kEventLogDrawnCharacters)) {
            line.resize(static_cast<std::size_t>(kEventLogDrawnCharacters));
        }
        painter->setFont(option.font);
        painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
        const QRect textRect = option.rect.adjusted(kTextLeft, 0, 0, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          QString::fromStdString(line));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), platform::ui::ScalePixels(kItemHeight)};
    }

private:
    TFormEventLog* m_form;
};

} // namespace

int TEventLogItems::rowCount(const QModelIndex& parent) const {
    // The list is flat: Qt asks for the children of an item with a valid parent, and the answer
    // there has to be 0.
    return parent.isValid() ? 0 : static_cast<int>(m_handles.size());
}

QVariant TEventLogItems::data(const QModelIndex& index, int role) const {
    // Only the handle role is answered. The usual display role yields nothing, so the list depends
    // on its delegate to draw any text.
    if (!index.isValid() || index.row() >= rowCount() || role != kHandleRole) {
        return {};
    }
    return QVariant::fromValue<qlonglong>(m_handles[static_cast<std::size_t>(index.row())]);
}

void TEventLogItems::Append(std::int64_t handle) {
    const int row = rowCount();
    // The view learns of the change through the begin and end calls, so the deque may only be
    // changed between them. Both row numbers are the old count, the place the new item will take.
    beginInsertRows(QModelIndex(), row, row);
    m_handles.push_back(handle);
    endInsertRows();
}

void TEventLogItems::DeleteFirst() {
    if (m_handles.empty()) {
        return;
    }
    beginRemoveRows(QModelIndex(), 0, 0);
    m_handles.pop_front();
    endRemoveRows();
}

void TEventLogItems::Reset(const std::vector<std::int64_t>& handles) {
    // A reset makes the view drop its current item, which is why RefillList selects the last row
    // again afterwards.
    beginResetModel();
    m_handles.assign(handles.begin(), handles.end());
    endResetModel();
}

TFormEventLog::TFormEventLog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormEventLog"));
    setWindowTitle(QStringLiteral("Event Log"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // Closing a window deletes it, so it must be created with new and no pointer to it may be kept
    // past its closing.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(platform::ui::ScalePixels(561), platform::ui::ScalePixels(362));
    // The image lists are shared by the windows and built once. This has to come before the first
    // MakeToolButton call, which takes its icon from them.
    if (ObjectImages().ImageList16.Count() == 0) {
        BuildObjectImageLists();
    }

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(16, 16));
    ToolButtonNew = MakeToolButton(ToolBar, "ToolButtonNew", "New Window", 19, false);
    ToolButtonPause = MakeToolButton(ToolBar, "ToolButtonPause", "Pause Display", 12, true);
    ToolButtonPause->setText(QStringLiteral("Pause"));
    ToolBar->addSeparator();
    ToolButtonCopy = MakeToolButton(ToolBar, "ToolButtonCopy", "Copy to Clipboard", 3, false);
    ToolBar->addSeparator();
    for (const TToolButtonInfo& info : kClassButtons) {
        QToolButton* button = MakeToolButton(ToolBar, info.name, info.hint, info.image, true);
        button->setProperty("Tag", info.tag);
        // What is shown is what is filtered: pressed exactly for the bits of the mask.
        button->setChecked((info.tag & ClassMask) != 0);
        connect(button, &QToolButton::clicked, this, [this, button] { MaskButtonClick(button); });
        ClassButtons.push_back(button);
    }
    connect(ToolButtonNew, &QToolButton::clicked, this, [this] { ToolButtonNewClick(); });
    connect(ToolButtonPause, &QToolButton::clicked, this, [this] { ToolButtonPauseClick(); });
    connect(ToolButtonCopy, &QToolButton::clicked, this, [this] { ToolButtonCopyClick(); });

    m_items = new TEventLogItems(this);
    ListEvents = new QListView(this);
    ListEvents->setObjectName(QStringLiteral("ListEvents"));
    // The view makes its selection model when it is given a model, so this must precede the
    // connection to selectionModel() below.
    ListEvents->setModel(m_items);
    ListEvents->setItemDelegate(new TEventLogItemDelegate(this));
    // Lets the view measure one item and use that height for the others, which holds because
    // sizeHint does not depend on the row.
    ListEvents->setUniformItemSizes(true);
    ListEvents->setSelectionMode(QAbstractItemView::SingleSelection);
    ListEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFont font(QStringLiteral("Courier New"), 8);
    font.setStyleHint(QFont::TypeWriter);
    ListEvents->setFont(font);
    QPalette palette = ListEvents->palette();
    // The delegate fills unselected rows with the Base colour, so this gives the list the colour
    // of a button face.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    ListEvents->setPalette(palette);
    // A click and a move with the keys both show the full text of the item selected.
    connect(ListEvents->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ListEventsClick(); });

    PanelFullText = new QFrame(this);
    PanelFullText->setObjectName(QStringLiteral("PanelFullText"));
    PanelFullText->setFixedHeight(platform::ui::ScalePixels(50));
    LabelFullText = new QLabel(PanelFullText);
    LabelFullText->setObjectName(QStringLiteral("LabelFullText"));
    LabelFullText->setTextFormat(Qt::PlainText);
    LabelFullText->setWordWrap(true);
    LabelFullText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* panelLayout = new QVBoxLayout(PanelFullText);
    const int border = platform::ui::ScalePixels(5);
    panelLayout->setContentsMargins(border, border, border, border);
    panelLayout->addWidget(LabelFullText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(ListEvents, 1);
    layout->addWidget(PanelFullText);

    // Comes last because RefillList uses the list, the model, and the label that ShowFullText
    // writes to.
    Forms().push_back(this);
    RefillList();
}

// Calls FormHide itself because the base class destructors can no longer reach this class's
// hideEvent. The number, mask and geometry are still available at this point.
TFormEventLog::~TFormEventLog() {
    // Freed while still shown (at the end of the program): leave as a hidden window would.
    if (m_shown) {
        FormHide();
    }
    auto& forms = Forms();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

void TFormEventLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when a window is minimised or
    // restored; they must not register it again or change its number. m_shown keeps FormShow and
    // FormHide strictly paired.
    if (!event->spontaneous() && !m_shown) {
        FormShow();
    }
}

void TFormEventLog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous() && m_shown) {
        FormHide();
    }
}

void TFormEventLog::FormShow() {
    m_shown = true;
    const int number = runtime::RegisterEventLogWindow(this);
    if (number > 0) {
        // Numbers count from 0 but titles from 1: window 0 keeps the plain title and window 1
        // becomes "Event Log (2)".
        setWindowTitle(QStringLiteral("Event Log (%1)").arg(number + 1));
    }
    // SettingsKey builds its path from m_tag, so the number has to be stored before LoadSettings
    // runs.
    m_tag = number;
    if (number < kEventLogSettingsWindows) {
        LoadSettings();
    }
    RegisterOpenWindow(this);
    // The constructor filled the list with the default mask; LoadSettings may have replaced it, so
    // the list is filtered again.
    RefillList();
}

void TFormEventLog::FormHide() {
    m_shown = false;
    UnregisterOpenWindow(this);
    runtime::UnregisterEventLogWindow(this);
    if (m_tag < kEventLogSettingsWindows) {
        SaveSettings();
    }
}

std::string TFormEventLog::SettingsKey() const {
    return std::string(platform::kProductKey) + "\\EventLogs\\" + std::to_string(m_tag);
}

void TFormEventLog::LoadSettings() {
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (!registry.OpenKeyReadOnly(SettingsKey())) {
            return;
        }
        if (const auto position = registry.QueryBinary("Position")) {
            restoreGeometry(QByteArray(reinterpret_cast<const char*>(position->data()),
                                       static_cast<qsizetype>(position->size())));
        }
        if (const auto mask = registry.QueryDWord("Mask")) {
            // Every button of the bar: the command buttons (tag 0) come up released.
            for (QToolButton* button : ToolBar->findChildren<QToolButton*>()) {
                if (button->isCheckable()) {
                    // setChecked does not emit clicked, so MaskButtonClick does not run and the
                    // list is not rebuilt once per button. ClassMask is set separately below for
                    // the same reason.
                    button->setChecked((TagOf(button) & *mask) != 0);
                }
            }
            ClassMask = *mask;
        }
    } catch (const std::exception&) {
        // An unreadable registry: the window keeps its default placement and mask.
    }
}

// Can be reached from the destructor through FormHide, where an escaping exception would end the
// program, so failures are caught here.
void TFormEventLog::SaveSettings() {
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (!registry.OpenKey(SettingsKey(), true)) {
            return;
        }
        const QByteArray position = saveGeometry();
        registry.WriteBinaryData("Position", position.constData(),
                                 static_cast<std::size_t>(position.size()));
        registry.WriteDWord("Mask", ClassMask);
    } catch (const std::exception&) {
        // A failed save is ignored: the next window starts from its defaults.
    }
}

int TFormEventLog::ItemCount() const {
    return m_items->rowCount();
}

std::int64_t TFormEventLog::ItemHandle(int row) const {
    return m_items->Handle(row);
}

// Has no early exit, so later buttons win. An entry with classes 0x4001 gets image 5 (Errors) when
// both its buttons are pressed, and image 16 (SMTP Servers) when only that one is.
int TFormEventLog::ImageOfClasses(std::uint32_t classes) const {
    int image = -1;
    for (const QToolButton* button : ClassButtons) {
        if (button->isChecked() && (TagOf(button) & classes) != 0) {
            image = button->property("ImageIndex").toInt();
        }
    }
    return image;
}

void TFormEventLog::SelectLast() {
    const int count = m_items->rowCount();
    if (count > 0) {
        ListEvents->selectionModel()->setCurrentIndex(m_items->index(count - 1),
                                                      QItemSelectionModel::ClearAndSelect);
    }
}

void TFormEventLog::AddEntry(std::int64_t handle, const std::string&) {
    // Tested before the append, so a list growing one entry at a time settles at 1001 rows: at
    // 1000 nothing is removed, and at 1001 one leaves as one arrives.
    if (m_items->rowCount() > kEventLogWindowItems) {
        m_items->DeleteFirst();
    }
    std::uint32_t classes = 0;
    std::string line;
    // The line passed in is ignored; the store is read because the classes are needed for the
    // filter.
    if (runtime::ReadEventLogLine(handle, classes, line) && (classes & ClassMask) != 0 &&
        !ToolButtonPause->isChecked()) {
        m_items->Append(handle);
    }
    SelectLast();
    // When nothing was appended the selection may not move and no signal comes, yet the selected
    // entry may have elapsed meanwhile, so the panel is refreshed explicitly.
    ShowFullText();
}

void TFormEventLog::RefillList() {
    std::vector<std::int64_t> handles;
    const int count = runtime::EventLogLineCount();
    handles.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::int64_t handle = runtime::EventLogLineOffset(i);
        std::uint32_t classes = 0;
        std::string line;
        // One shared bit is enough: under mask 0xF800 an entry with classes 0x4001 is listed and
        // one with 0x1 is not.
        if (runtime::ReadEventLogLine(handle, classes, line) && (classes & ClassMask) != 0) {
            handles.push_back(handle);
        }
    }
    m_items->Reset(handles);
    SelectLast();
    ShowFullText();
}

void TFormEventLog::ShowFullText() {
    const QModelIndex current = ListEvents->currentIndex();
    if (!current.isValid()) {
        return;
    }
    std::uint32_t classes = 0;
    std::string line;
    if (runtime::ReadEventLogLine(m_items->Handle(current.row()), classes, line)) {
        LabelFullText->setText(QString::fromStdString(line));
    } else {
        LabelFullText->setText(QString::fromLatin1(kElapsedText));
    }
}

void TFormEventLog::ToolButtonNewClick() {
    auto* window = new TFormEventLog();
    window->show();
}

void TFormEventLog::ToolButtonPauseClick() {
    // Pressing only stops further additions; releasing rebuilds the list from the store.
    if (!ToolButtonPause->isChecked()) {
        RefillList();
    }
}

void TFormEventLog::ToolButtonCopyClick() {
    std::string text;
    for (int row = 0; row < m_items->rowCount(); ++row) {
        std::uint32_t classes = 0;
        std::string line;
        if (!runtime::ReadEventLogLine(m_items->Handle(row), classes, line)) {
            continue;
        }
        line += "\r\n";
        // The text never grows past the limit, so this subtraction cannot wrap. With 255990 bytes
        // gathered, a 50-byte line adds its first 10, and later lines add nothing.
        const std::size_t room = static_cast<std::size_t>(kEventLogCopyLimit) - text.size();
        text.append(line, 0, std::min(room, line.size()));
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

// Qt has already toggled the button when clicked arrives, so its state is the new one. Releasing
// Errors (0x4000) turns mask 0xF800 into 0xB800.
void TFormEventLog::MaskButtonClick(QToolButton* button) {
    if (button->isChecked()) {
        ClassMask |= TagOf(button);
    } else {
        ClassMask &= ~TagOf(button);
    }
    RefillList();
}

void TFormEventLog::ListEventsClick() {
    ShowFullText();
}

TFormEventLog* ShowEventLog() {
    TFormEventLog* window = nullptr;
    const auto windows = runtime::EventLogWindows();
    if (!windows.empty()) {
        // The store's list holds interface pointers; if the first is not a TFormEventLog the cast
        // gives null and a new window is made.
        window = dynamic_cast<TFormEventLog*>(windows.front());
    }
    if (window == nullptr) {
        window = new TFormEventLog();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Returns a copy, so a caller can walk it while windows are being deleted, though its pointers may
// then dangle.
std::vector<TFormEventLog*> EventLogForms() {
    return Forms();
}

// Asks for the list afresh on each pass, since the destructor erases from it and would invalidate
// an iterator held here.
void FreeEventLogWindows() {
    // Each window takes itself off the list as it goes.
    while (!Forms().empty()) {
        delete Forms().back();
    }
}

} // namespace vorlix::console
