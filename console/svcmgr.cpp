// svcmgr.cpp - the "Service Manager".
#include "console/svcmgr.h"

#include "console/console.h"
#include "console/pfingsvc.h"
#include "console/pgatesvc.h"
#include "console/plogsvc.h"
#include "console/pnntpsvc.h"
#include "console/ppop3svc.h"
#include "console/pprxysvc.h"
#include "console/psmtpsvc.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/services.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <array>
#include <mutex>

namespace vorlix::console {
namespace {

// Lets the administrator add, copy, edit and remove the configured network services in a modal
// window. Each service kind has two captions and an edit dialog, all looked up by the kind number,
// and a caller may replace a dialog through SetServiceDialog. The window keeps its service objects
// in m_rows, where index n belongs to list row n, so each add or remove must change both.
// LoadSettings fills the rows from the configuration, the buttons work on the rows, and
// ApplySettings builds a new service list from them and puts it in place of the configured one.
constexpr std::int32_t kKinds = 8;

// Indexed by service kind, so the order must follow the storage::kService constants. A new kind
// needs kKinds raised and an entry in both caption tables: an entry left out would be a null
// pointer, not a compile error.
constexpr const char* kCaptions[kKinds] = {"Mail Server (SMTP)",
                                           "Mailbox Server (POP3)",
                                           "News Server (NNTP)",
                                           "WWW Server (HTTP)",
                                           "Mail Gateway Server (KA9Q/Pegasus)",
                                           "TCP/IP Proxy Tunnel",
                                           "Remote Logging Service",
                                           "User Information Service (Finger)"};
constexpr const char* kMenuCaptions[kKinds] = {"Simple Mail Transport Protocol (SMTP)",
                                               "Post Office Protocol (POP3)",
                                               "Network News Transport Protocol (NNTP)",
                                               "HyperText Transport Protocol (HTTP)",
                                               "Gateway Services (KA9Q/Pegasus)",
                                               "TCP/IP Proxy Tunnel",
                                               "Remote Logging Service",
                                               "User Information Server (Finger)"};

// Wraps an editor for one concrete configuration type as a dialog for the base type. An object of
// another type fails the dynamic_cast, and the result is false without the editor being opened.
template <class TConfigType> TServiceDialog Dialog(bool (*edit)(TConfigType&)) {
    return [edit](storage::TServiceConfig& config) {
        auto* typed = dynamic_cast<TConfigType*>(&config);
        return typed != nullptr && edit(*typed);
    };
}

TServiceDialog BuiltInDialog(std::int32_t kind) {
    switch (kind) {
    case storage::kServiceSMTP:
        return Dialog(&EditSMTPService);
    case storage::kServicePOP3:
        return Dialog(&EditPOP3Service);
    case storage::kServiceNNTP:
        return Dialog(&EditNNTPService);
    case storage::kServiceGateway:
        return Dialog(&EditGatewayService);
    case storage::kServiceProxy:
        return Dialog(&EditProxyTunnel);
    case storage::kServiceLog:
        return Dialog(&EditLogService);
    case storage::kServiceFinger:
        return Dialog(&EditFingerService);
    default:
        // A kind with no case above still gets a callable dialog. Its false result reads as a
        // cancel, so AddServiceItem adds no row for it.
        return [kind](storage::TServiceConfig&) {
            runtime::LogEvent(runtime::lcSystemInformation, 0,
                              std::string("The property dialog of the ") + ServiceCaption(kind) +
                                  " is not available yet");
            return false;
        };
    }
}

// The table is built on first use, so a SetServiceDialog call made during static initialization
// finds it filled. It is returned by reference because SetServiceDialog writes into it.
std::array<TServiceDialog, kKinds>& Dialogs() {
    static std::array<TServiceDialog, kKinds> dialogs = [] {
        std::array<TServiceDialog, kKinds> table;
        for (std::int32_t kind = 0; kind < kKinds; ++kind) {
            table[kind] = BuiltInDialog(kind);
        }
        return table;
    }();
    return dialogs;
}

} // namespace

// An unknown kind yields an empty string, not null, because callers build a std::string or QString
// from the result.
const char* ServiceCaption(std::int32_t kind) {
    return kind >= 0 && kind < kKinds ? kCaptions[kind] : "";
}

const char* ServiceMenuCaption(std::int32_t kind) {
    return kind >= 0 && kind < kKinds ? kMenuCaptions[kind] : "";
}

// An empty function restores the built-in dialog, so an entry can always be called. A kind outside
// 0 to kKinds - 1 is ignored.
void SetServiceDialog(std::int32_t kind, TServiceDialog dialog) {
    if (kind >= 0 && kind < kKinds) {
        Dialogs()[kind] = dialog ? std::move(dialog) : BuiltInDialog(kind);
    }
}

bool EditServiceConfig(storage::TServiceConfig& config) {
    const std::int32_t kind = storage::GetServiceKind(&config);
    if (kind < 0 || kind >= kKinds) {
        return false;
    }
    // Calls a copy of the entry, so that replacing it through SetServiceDialog while the dialog is
    // open can't destroy the function being run.
    const TServiceDialog dialog = Dialogs()[kind];
    return dialog(config);
}

TFormServices::TFormServices(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormServices"));
    setWindowTitle(QStringLiteral("Service Manager"));
    SetTag(this, kHelpContext);

    LabelCap = new QLabel(QStringLiteral(
        "These are the network services that %s runs. Each listens on its own port with its "
        "own settings; changes take effect when you press OK."));
    LabelCap->setObjectName(QStringLiteral("LabelCap"));
    LabelCap->setWordWrap(true);
    ListViewServices = new QTreeWidget;
    ListViewServices->setObjectName(QStringLiteral("ListViewServices"));
    ListViewServices->setColumnCount(2);
    ListViewServices->setHeaderLabels({QStringLiteral("Service"), QStringLiteral("Port/Location")});
    ListViewServices->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListViewServices->setColumnWidth(0, 190);
    ListViewServices->setColumnWidth(1, 150);
    ListViewServices->setRootIsDecorated(false);
    ListViewServices->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewServices->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewServices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewServices->setMinimumWidth(190 + 150 + 24);

    ButtonAdd = new QPushButton(QStringLiteral("&Add"));
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
    ButtonCopy = new QPushButton(QStringLiteral("&Copy"));
    ButtonCopy->setObjectName(QStringLiteral("ButtonCopy"));
    ButtonProperties = new QPushButton(QStringLiteral("&Properties"));
    ButtonProperties->setObjectName(QStringLiteral("ButtonProperties"));
    ButtonRemove = new QPushButton(QStringLiteral("&Remove"));
    ButtonRemove->setObjectName(QStringLiteral("ButtonRemove"));
    MenuAdd = new QMenu(this);
    MenuAdd->setObjectName(QStringLiteral("MenuAdd"));
    for (std::int32_t kind = 0; kind < kKinds; ++kind) {
        QAction* action = MenuAdd->addAction(QString::fromLatin1(kMenuCaptions[kind]));
        // The kind is captured by value because the loop variable is gone by the time the menu
        // entry is chosen.
        connect(action, &QAction::triggered, this, [this, kind] { AddServiceClick(kind); });
    }

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ButtonAdd);
    buttons->addWidget(ButtonCopy);
    buttons->addWidget(ButtonProperties);
    buttons->addWidget(ButtonRemove);
    buttons->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(ListViewServices, 1);
    middle->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelCap);
    layout->addLayout(middle, 1);
    layout->addLayout(CreateStandardButtons());

    // The menu drops down just below the button.
    connect(ButtonAdd, &QPushButton::clicked, this,
            [this] { MenuAdd->popup(ButtonAdd->mapToGlobal(QPoint(0, ButtonAdd->height()))); });
    connect(ButtonCopy, &QPushButton::clicked, this, [this] { ButtonCopyClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    // Both signals are needed: the selection and the current row can change independently, for
    // example when Ctrl+click deselects the row that stays current.
    connect(ListViewServices, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateButtons(); });
    connect(ListViewServices, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(ListViewServices, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ButtonProperties->isEnabled()) {
            ButtonPropertiesClick();
        }
    });
    FormCreated();
    // An empty list has sent no selection signal yet, and new buttons start enabled, so their
    // state is set here once.
    UpdateButtons();
}

void TFormServices::LoadSettings() {
    ListViewServices->clear();
    m_rows.clear();
    // The list is copied inside WithObjects and the rows are filled after it returns, so no widget
    // work happens within the callback. A missing list counts as an empty one.
    const storage::TServiceList copy = m_config.WithObjects([](const storage::TConfigObjects& o) {
        if (o.m_ServiceList) {
            return storage::TServiceList(*o.m_ServiceList);
        }
        storage::TServiceList none;
        none.Clear();
        return none;
    });
    for (const auto& service : copy.m_Items) {
        AddServiceItem(service, false);
    }
    UpdateButtons();
}

void TFormServices::ApplySettings() {
    // The new list is completed before WithObjects is entered, so the callback only swaps one
    // pointer and nobody sees a half-filled list. It receives clones, which keeps the window's own
    // row objects out of the configuration.
    auto list = std::make_shared<storage::TServiceList>();
    list->Clear();
    for (const auto& row : m_rows) {
        list->m_Items.push_back(std::shared_ptr<storage::TServiceConfig>(row->Clone()));
    }
    m_config.WithObjects([&](storage::TConfigObjects& o) { o.m_ServiceList = list; });
    m_config.MarkChanged();
    if (FormConsole != nullptr) {
        FormConsole->BuildStartServiceMenu();
    }
}

// With edit set, the dialog runs first and a cancel leaves the list untouched. The null test must
// come before the dereference. The item is appended last, as is the m_rows entry, which keeps the
// indexes equal; turning on sorting in the list would break this.
void TFormServices::AddServiceItem(std::shared_ptr<storage::TServiceConfig> config, bool edit) {
    if (!config || (edit && !EditServiceConfig(*config))) {
        return;
    }
    auto* item = new QTreeWidgetItem(ListViewServices);
    const std::int32_t kind = storage::GetServiceKind(config.get());
    item->setText(0, QString::fromLatin1(ServiceCaption(kind)));
    item->setText(1, QString::fromStdString(config->m_Port));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_rows.push_back(std::move(config));
    UpdateButtons();
}

void TFormServices::AddServiceClick(std::int32_t kind) {
    AddServiceItem(std::shared_ptr<storage::TServiceConfig>(storage::CreateServiceConfig(kind)),
                   true);
}

// Copies the current row, not the whole selection. The dialog edits the clone, so a cancel
// discards it and the original stays as it was. With no current item the index is -1 and nothing
// happens.
void TFormServices::ButtonCopyClick() {
    const int row = ListViewServices->indexOfTopLevelItem(ListViewServices->currentItem());
    if (row < 0) {
        return;
    }
    AddServiceItem(std::shared_ptr<storage::TServiceConfig>(m_rows[row]->Clone()), true);
}

void TFormServices::ButtonPropertiesClick() {
    QTreeWidgetItem* item = ListViewServices->currentItem();
    const int row = ListViewServices->indexOfTopLevelItem(item);
    if (row < 0) {
        return;
    }
    // Edits the row's own object in place. The result isn't needed, since the port text is simply
    // read again from the object either way.
    EditServiceConfig(*m_rows[row]);
    item->setText(1, QString::fromStdString(m_rows[row]->m_Port));
}

void TFormServices::ButtonRemoveClick() {
    if (ListViewServices->selectedItems().isEmpty()) {
        return;
    }
    if (platform::ui::Confirm(kRemoveServicesQuestion) != platform::ui::mrYes) {
        return;
    }
    // Runs from the last row up so that a removal doesn't shift rows still to be checked. With
    // rows 1 and 2 of four selected, 2 goes first and 1 keeps its index; counting upwards,
    // removing 1 would move the old row 2 into its place and skip it.
    for (int row = RowCount() - 1; row >= 0; --row) {
        if (ListViewServices->topLevelItem(row)->isSelected()) {
            // takeTopLevelItem hands the item over to the caller, hence the delete. Signals sent
            // here reach UpdateButtons while m_rows is still one entry longer, so UpdateButtons
            // must not index m_rows.
            delete ListViewServices->takeTopLevelItem(row);
            m_rows.erase(m_rows.begin() + row);
        }
    }
    UpdateButtons();
}

// Remove works on the selection, while Properties and Copy work on the current row, so they are
// enabled by different tests.
void TFormServices::UpdateButtons() {
    const bool focused = ListViewServices->currentItem() != nullptr;
    ButtonRemove->setEnabled(!ListViewServices->selectedItems().isEmpty());
    ButtonProperties->setEnabled(focused);
    ButtonCopy->setEnabled(focused);
}

// Returns the window's own object, or null for a row out of range. Changes made through it show in
// the configuration's list only after ApplySettings.
std::shared_ptr<storage::TServiceConfig> TFormServices::RowConfig(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row] : nullptr;
}

bool ShowServiceManager() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    TFormServices form(*config);
    return form.Execute();
}

} // namespace vorlix::console
