// pnews.cpp - the news dialog.
#include "console/pnews.h"

#include "console/consoledialogs.h"
#include "console/dialogkit.h"
#include "console/iconart.h"
#include "console/openwindows.h"
#include "console/pgroup.h"
#include "console/pnhost.h"
#include "newsweb/nntpcli.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/placement.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace vorlix::console {
namespace {

// A new host's name until the user types the real one.
constexpr const char* kPlaceholderHost = "news.provider.com";

using kit::Named;

QPushButton* Button(const char* name, const char* caption) {
    return Named(new QPushButton(QString::fromLatin1(caption)), name);
}

// Reads the bytes as UTF-8; toStdString, used for the way back, writes UTF-8 too, so a name
// survives the round trip.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The icon strips' columns the host pictures are made of.
constexpr int kNewsHostColumn = 18;
constexpr int kComputerColumn = 11;
constexpr int kDialupColumn = 7;

// A cell of the icon strips with its transparent colour made transparent.
QImage TransparentCell(int column, int size) {
    // ARGB32 stores one QRgb per pixel, which the cast of scanLine below depends on, and has the
    // alpha channel the loop clears.
    QImage cell = DrawIconCell(column, size).convertToFormat(QImage::Format_ARGB32);
    const QRgb key = platform::ui::StripTransparentColour().rgb();
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // The alpha of both sides is forced to 255, so just the colour counts: 0x00C0C0C0 and
            // 0xFFC0C0C0 match.
            if ((line[x] | 0xFF000000u) == (key | 0xFF000000u))
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return cell;
}

// Picture n of the host states: the news host with a computer (LAN) or a telephone (dial-up)
// in its lower left corner, pale while inactive, with a red cross after an error.
QImage DrawNewsHostPicture(int image) {
    QImage picture = TransparentCell(kNewsHostColumn, 16);
    {
        // The inner block ends this painter before the loop below writes to the pixels directly.
        QPainter painter(&picture);
        // Source mode replaces pixels. Under SourceOver, filling with a transparent colour would
        // change nothing and the news host would show through behind the small picture.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 8, 8, 8), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 8,
                          TransparentCell((image & 1) != 0 ? kComputerColumn : kDialupColumn, 8));
    }
    // Of the images 0 to 5, just 2 and 3 have bit 2 set (4 & 2 and 5 & 2 are both 0), so a host
    // with an error keeps its colours even when it is inactive.
    if ((image & 2) != 0 && image < 4) {
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                // Skipped because the line below writes alpha 255, which would turn the clear
                // background into a grey square.
                if (qAlpha(line[x]) == 0)
                    continue;
                // Squeezes the brightness into the upper half: black gives 128 + 0 = 128 and white
                // 128 + 127 = 255, so the result cannot overflow a colour channel.
                const int grey = 128 + qGray(line[x]) / 2;
                line[x] = qRgba(grey, grey, grey, 255);
            }
        }
    }
    // The cross sits in the lower right quarter, clear of the computer or telephone at the lower
    // left.
    if (image >= 4) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(120, 0, 0), 1));
        painter.setBrush(QColor(210, 30, 30));
        painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
        // The disc is smoothed but the cross is not: its thin lines run over whole pixels, 10 to
        // 13, and would blur at this size.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(QPoint(10, 10), QPoint(13, 13));
        painter.drawLine(QPoint(13, 10), QPoint(10, 13));
    }
    return picture;
}

} // namespace

QIcon NewsHostIcon(int image) {
    // The drawings are kept as images, which outlive the application object; the pixmaps are
    // made for the one that runs.
    static std::array<QImage, kNewsHostImages> pictures;
    // Tested before the cast below, which would turn -1 into a huge index.
    if (image < 0 || image >= kNewsHostImages)
        return {};
    QImage& picture = pictures[static_cast<std::size_t>(image)];
    // A null image marks a picture not drawn yet, so each one is drawn at its first use and taken
    // from the array afterwards.
    if (picture.isNull())
        picture = DrawNewsHostPicture(image);
    return QIcon(QPixmap::fromImage(picture));
}

// An error outranks the active switch: an inactive LAN host gives 2 + 1 = 3, but 4 + 1 = 5 once
// m_Error is set. DrawNewsHostPicture takes these numbers apart again, with the lowest bit for
// LAN, so the two must change together.
int NewsHostImage(const storage::TConfigNewsHost& host) {
    const int lan = host.m_LAN ? 1 : 0;
    if (host.m_Error != 0)
        return 4 + lan;
    return (host.m_Active ? 0 : 2) + lan;
}

// Builds the two pages and connects the signals; LoadSettings fills in the values. The
// configuration is kept by reference and must outlive the dialog.
TFormPropertiesNews::TFormPropertiesNews(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesNews"));
    setWindowTitle(QStringLiteral("News Properties"));

    PageControl = Named(new QTabWidget(this), "PageControl");

    // The pages and most controls are made without a parent: the layouts hand the controls to
    // their page, and addTab hands the page to PageControl, which frees them with the dialog.
    auto* collection = Named(new QWidget, "TabSheetCollection");
    CheckNewsActive =
        Named(new QCheckBox(QStringLiteral("News Collection Enabled")), "CheckNewsActive");
    LabelNoServers = Named(new QLabel(QString::fromLatin1(kNoServersText)), "LabelNoServers");
    LabelNoServers->setWordWrap(true);
    ComboDefault = Named(new QComboBox, "ComboDefault");
    ComboDefault->setEditable(false);
    ButtonSubscriptions = Button("ButtonSubscriptions", "Subscriptions");
    ButtonDefaults = Button("ButtonDefaults", "Default Newsgroup Properties");
    auto* collectionLayout = new QVBoxLayout(collection);
    collectionLayout->addWidget(CheckNewsActive);
    collectionLayout->addWidget(LabelNoServers);
    collectionLayout->addWidget(new QLabel(QStringLiteral("Default Server")));
    collectionLayout->addWidget(ComboDefault);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonSubscriptions);
    buttons->addWidget(ButtonDefaults);
    buttons->addStretch();
    collectionLayout->addLayout(buttons);
    collectionLayout->addStretch();
    PageControl->addTab(collection, QStringLiteral("News Collection"));

    auto* servers = Named(new QWidget, "TabSheetServers");
    LabelServers = Named(
        new QLabel(QStringLiteral("These are the news servers which %s will collect news from, and "
                                  "deliver new articles to.")),
        "LabelServers");
    LabelServers->setWordWrap(true);
    ListViewHosts = Named(new QTreeWidget, "ListViewHosts");
    ListViewHosts->setRootIsDecorated(false);
    ListViewHosts->setHeaderLabels({QStringLiteral("News Server"), QStringLiteral("User Account")});
    ListViewHosts->setColumnWidth(0, 150);
    ListViewHosts->setColumnWidth(1, 150);
    // Several rows can be selected for Delete; ListHostsChange and ButtonPropertiesClick hold
    // Properties to a single one.
    ListViewHosts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double click is left out of the edit triggers because it opens the host's properties,
    // connected below.
    ListViewHosts->setEditTriggers(QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::SelectedClicked);
    ButtonAdd = Button("ButtonAdd", "&Add");
    ButtonProperties = Button("ButtonProperties", "&Properties");
    ButtonDelete = Button("ButtonDelete", "&Delete");
    auto* serversLayout = new QVBoxLayout(servers);
    serversLayout->addWidget(LabelServers);
    serversLayout->addWidget(ListViewHosts, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch();
    listButtons->addWidget(ButtonAdd);
    listButtons->addWidget(ButtonProperties);
    listButtons->addWidget(ButtonDelete);
    serversLayout->addLayout(listButtons);
    PageControl->addTab(servers, QStringLiteral("News Servers"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(440, 380);

    connect(ListViewHosts, &QTreeWidget::itemSelectionChanged, this, [this] { ListHostsChange(); });
    // Qt sends itemChanged for changes made by code as well as by the user; m_loading is what lets
    // ListHostsEdited tell them apart.
    connect(ListViewHosts, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) {
                if (column == 0)
                    ListHostsEdited(item);
            });
    // The item clicked is not passed on: ButtonPropertiesClick goes by the selection.
    connect(ListViewHosts, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonPropertiesClick(); });
    connect(ComboDefault, &QComboBox::currentTextChanged, this, [this] { ComboDefaultChange(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    connect(ButtonSubscriptions, &QPushButton::clicked, this,
            [this] { ButtonSubscriptionsClick(); });
    connect(ButtonDefaults, &QPushButton::clicked, this, [this] { ButtonDefaultsClick(); });

    FormCreated();
    // Comes after the fixed widths of 150 above, so that whatever it restores replaces them.
    platform::ui::RestoreListViewColumns(ListViewHosts);
}

// The list still exists here, since Qt deletes child widgets only in the base class destructor,
// after this body.
TFormPropertiesNews::~TFormPropertiesNews() {
    platform::ui::SaveListViewColumnsQuietly(ListViewHosts);
}

// An item carries the index of its row in m_rows, not a pointer. Rows are never removed from
// m_rows, so the indexes stay right after a deletion: with rows 0, 1 and 2, deleting item 1 leaves
// 0 and 2, and the next host added gets 3.
TFormPropertiesNews::TRow* TFormPropertiesNews::RowOf(QTreeWidgetItem* item) {
    if (item == nullptr)
        return nullptr;
    const auto index = item->data(0, Qt::UserRole).value<qulonglong>();
    return index < m_rows.size() ? m_rows[index].get() : nullptr;
}

// The item must be one that AddItem made, because the result of RowOf is used without a null test;
// ListHostsEdited tests it first.
storage::TConfigNewsHost& TFormPropertiesNews::HostOf(QTreeWidgetItem* item) {
    return *RowOf(item)->Copy;
}

// Stores the row and adds an item without text, which the caller fills in. Each TRow has its own
// allocation, so pointers from RowOf stay valid while m_rows grows.
QTreeWidgetItem* TFormPropertiesNews::AddItem(TRow row) {
    m_rows.push_back(std::make_unique<TRow>(std::move(row)));
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(m_rows.size() - 1));
    // The old value is put back instead of false, so the function can also run inside a caller
    // that has already set the flag.
    const bool loading = std::exchange(m_loading, true);
    ListViewHosts->addTopLevelItem(item);
    m_loading = loading;
    return item;
}

void TFormPropertiesNews::ShowItem(QTreeWidgetItem* item) {
    const storage::TConfigNewsHost& host = HostOf(item);
    // Without the flag, the calls below would raise itemChanged and come back through
    // ListHostsEdited as if the user had typed the name.
    const bool loading = std::exchange(m_loading, true);
    item->setText(0, Text(host.m_Name));
    item->setText(1, Text(host.m_Username));
    const int image = NewsHostImage(host);
    item->setData(0, kImageRole, image);
    item->setIcon(0, NewsHostIcon(image));
    m_loading = loading;
}

// Appends to the list without clearing it, so it is to run once for a dialog.
void TFormPropertiesNews::LoadSettings() {
    const auto settings = m_config.Settings();
    CheckNewsActive->setChecked(settings->m_NNTPActive);
    // Must be set before RefreshList, which looks for this name to choose the entry in
    // ComboDefault.
    DefaultHostName = settings->m_NNTPDefaultHost;
    // Only the copying happens inside WithObjects; the widgets are filled afterwards, so no signal
    // handler runs during the access to the objects. Empty entries are skipped.
    const auto hosts = m_config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<TRow> rows;
        for (const auto& host : objects.m_NewsHosts) {
            if (host)
                rows.push_back({std::make_shared<storage::TConfigNewsHost>(*host), host});
        }
        return rows;
    });
    for (const TRow& row : hosts)
        ShowItem(AddItem(row));
    RefreshList();
}

// Rebuilds everything that depends on the list: the hint for an empty list, the choices in
// ComboDefault and the buttons. Call it after each change to the rows or their names.
void TFormPropertiesNews::RefreshList() {
    const int count = ListViewHosts->topLevelItemCount();
    LabelNoServers->setVisible(count == 0);
    const bool loading = std::exchange(m_loading, true);
    ComboDefault->clear();
    int current = -1;
    for (int i = 0; i < count; ++i) {
        const QString name = ListViewHosts->topLevelItem(i)->text(0);
        ComboDefault->addItem(name);
        // The comparison is exact, and of two hosts with the same name the first is taken.
        if (current < 0 && name.toStdString() == DefaultHostName)
            current = i;
    }
    // An unknown default name shows the first host, and an empty list shows nothing.
    // DefaultHostName itself is not touched here, but ApplySettings saves the text shown, so OK
    // makes that first host the default.
    ComboDefault->setCurrentIndex(current >= 0 ? current : (count > 0 ? 0 : -1));
    m_loading = loading;
    ListHostsChange();
}

void TFormPropertiesNews::ListHostsChange() {
    const auto selected = ListViewHosts->selectedItems().size();
    ButtonProperties->setEnabled(selected == 1);
    ButtonDelete->setEnabled(selected >= 1);
}

// The host is edited before it gets a row, so Cancel in the host dialog leaves nothing to undo.
void TFormPropertiesNews::ButtonAddClick() {
    auto host = std::make_shared<storage::TConfigNewsHost>(kPlaceholderHost);
    if (!EditNewsHost(*host))
        return;
    // The null Source marks the host as new, and ApplySettings then adds it to the configuration.
    QTreeWidgetItem* item = AddItem({host, nullptr});
    const bool loading = std::exchange(m_loading, true);
    item->setText(0, Text(host->m_Name));
    item->setText(1, Text(host->m_Username));
    m_loading = loading;
    RefreshList();
}

void TFormPropertiesNews::ButtonPropertiesClick() {
    const auto selected = ListViewHosts->selectedItems();
    // Tested again although the button is disabled in this case, because a double click gets here
    // without the button.
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* item = selected.front();
    // Changes the row's copy, and only on OK; the configured host waits for ApplySettings.
    if (!EditNewsHost(HostOf(item)))
        return;
    ShowItem(item);
    RefreshList();
}

void TFormPropertiesNews::ButtonDeleteClick() {
    if (ListViewHosts->selectedItems().isEmpty())
        return;
    if (platform::ui::MessageDlg(
            kDeleteQuestion, platform::kProductName, platform::ui::TMsgDlgType::Confirmation,
            {platform::ui::mrYes, platform::ui::mrNo}, platform::ui::mrNo) != platform::ui::mrYes)
        return;
    // Runs from the end because taking an item out moves the later ones up: with three items i is
    // 2, 1, 0, and no item is passed over. With none the body never runs.
    for (int i = ListViewHosts->topLevelItemCount(); i-- > 0;) {
        QTreeWidgetItem* item = ListViewHosts->topLevelItem(i);
        if (!item->isSelected())
            continue;
        // The running flag is read from Source, since the copy does not carry it. A new host has
        // no Source and can always be deleted.
        const TRow* row = RowOf(item);
        // A host whose exchange runs stays.
        if (row != nullptr && row->Source && row->Source->m_Collecting.Get())
            continue;
        // takeTopLevelItem gives the item to the caller, who must delete it. The row stays in
        // m_rows, unused, to keep the other indexes valid.
        delete ListViewHosts->takeTopLevelItem(i);
    }
    RefreshList();
}

void TFormPropertiesNews::ListHostsEdited(QTreeWidgetItem* item) {
    if (m_loading || RowOf(item) == nullptr)
        return;
    storage::TConfigNewsHost& host = HostOf(item);
    const std::string name = item->text(0).toStdString();
    // Compared before m_Name is overwritten, while the old name is still known. Renaming the
    // default host "a" to "b" thus makes "b" the default, and RefreshList selects it again.
    if (DefaultHostName == host.m_Name)
        DefaultHostName = name;
    host.m_Name = name;
    RefreshList();
    ButtonOK->setDefault(true);
}

void TFormPropertiesNews::ComboDefaultChange() {
    // RefreshList clears and refills the box, which changes its current text. Without this test
    // the clearing would empty DefaultHostName before RefreshList could look for it.
    if (m_loading)
        return;
    DefaultHostName = ComboDefault->currentText().toStdString();
}

void TFormPropertiesNews::ButtonSubscriptionsClick() {
    // Asked once, before the window opens; nothing here stops a collection from starting while it
    // is open.
    if (newsweb::NewsCollectionActive()) {
        platform::ui::MessageDlg(kCollectionActive, platform::kProductName,
                                 platform::ui::TMsgDlgType::Warning, {platform::ui::mrOk},
                                 platform::ui::mrOk);
        return;
    }
    RunDialog(ConsoleDialogs().ShowSubscriptions, "ShowSubscriptions");
}

void TFormPropertiesNews::ButtonDefaultsClick() {
    EditNewsgroupIn(m_config, {});
}

// Writes the hosts first, then the switch and the default host, and saves at the end so that the
// saved configuration has them all.
void TFormPropertiesNews::ApplySettings() {
    // Collected from the list and not from m_rows, which still holds the rows of deleted items.
    std::vector<const TRow*> rows;
    for (int i = 0; i < ListViewHosts->topLevelItemCount(); ++i) {
        if (const TRow* row = RowOf(ListViewHosts->topLevelItem(i)))
            rows.push_back(row);
    }
    m_config.WithObjects([&](storage::TConfigObjects& objects) {
        std::vector<std::shared_ptr<storage::TConfigNewsHost>> hosts;
        for (const TRow* row : rows) {
            const auto& source = row->Source;
            // A source that has left the configuration since the dialog opened counts as new, and
            // its copy is added as a separate host.
            const bool stays =
                source && std::find(objects.m_NewsHosts.begin(), objects.m_NewsHosts.end(),
                                    source) != objects.m_NewsHosts.end();
            if (!stays) {
                // A fresh object is made, so the configuration never shares a host with the
                // dialog's rows.
                hosts.push_back(std::make_shared<storage::TConfigNewsHost>(*row->Copy));
                continue;
            }
            // The exchange's status, written meanwhile, is kept; the running flag is the
            // source's own (a copy never carries it).
            const std::uint8_t error = source->m_Error;
            const storage::TDateTime lastCollection = source->m_LastCollection;
            const storage::TDateTime lastAttempt = source->m_LastAttempt;
            *source = *row->Copy;
            source->m_Error = error;
            source->m_LastCollection = lastCollection;
            source->m_LastAttempt = lastAttempt;
            hosts.push_back(source);
        }
        // A host deleted here whose exchange started meanwhile stays too.
        for (const auto& host : objects.m_NewsHosts) {
            // The search keeps a running host that is already in the new list from being added
            // twice.
            if (host->m_Collecting.Get() &&
                std::find(hosts.begin(), hosts.end(), host) == hosts.end())
                hosts.push_back(host);
        }
        // Stable, so hosts whose names compare equal keep the order they have in the new list.
        std::stable_sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) {
            return platform::CompareText(a->m_Name, b->m_Name) < 0;
        });
        objects.m_NewsHosts = std::move(hosts);
    });
    m_config.MarkChanged();
    const bool active = CheckNewsActive->isChecked();
    // With no hosts the box is empty, and an empty default name is saved.
    const std::string defaultHost = ComboDefault->currentText().toStdString();
    m_config.ChangeSettings([&](storage::TServerSettings& settings) {
        settings.m_NNTPActive = active;
        settings.m_NNTPDefaultHost = defaultHost;
    });
    m_config.Save();
    // "Collect News" is offered only while news collection is on.
    UpdateTrayMenu();
}

// Returns false both on Cancel and when there is no server configuration to edit; in the second
// case no dialog appears.
bool EditNewsProperties() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    TFormPropertiesNews form(*config);
    return form.Execute();
}

} // namespace vorlix::console
