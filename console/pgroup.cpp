// pgroup.cpp - the newsgroup and local newsgroup dialogs.
#include "console/pgroup.h"

#include "console/dialogkit.h"
#include "console/propfilter.h"
#include "platform/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <utility>

namespace vorlix::console {
namespace {

// Edits newsgroups in two dialogs, one for subscribed groups and the shared defaults, the other
// for local groups; EditNewsgroupIn chooses by name and by the local group option. Both load from
// copies taken under the configuration lock and write back inside WithObjects. The gateway pages
// are common to both: templates build, load and store them through members that the two forms name
// alike. In the first dialog a null m_group stands for the defaults, and Target gives the object
// to edit. Resetting the collection state takes effect at once, while the other changes wait for
// OK.
constexpr const char* kPriorityNames[] = {"High", "Normal", "Low"};

using kit::Check;
using kit::Named;
using kit::Number;
using kit::Row;

QLabel* Value(const char* name) {
    auto* label = Named(new QLabel, name);
    // Qt would otherwise guess from the content whether a text is rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

std::string GroupAddress(storage::TConfig& config, const std::string& group) {
    return group + "@" + config.Settings()->m_LocalHost;
}

// The "Mail Gateway" and "News Gateway" pages both group dialogs end with; their controls go
// into the form's members of the same names. The pages, mail then news.
template <class TForm>
std::pair<QWidget*, QWidget*> AddGatewayPages(TForm& form, storage::TConfig& config) {
    auto* mail = Named(new QWidget, "TabSheetMailGateway");
    form.CheckEnableNMGateway = Check("CheckEnableNMGateway", "Enable News to Mail Gateway");
    form.MailGateways = new TMailGatewayList(config);
    auto* mailLayout = new QVBoxLayout(mail);
    mailLayout->addWidget(form.CheckEnableNMGateway);
    mailLayout->addWidget(form.MailGateways, 1);
    form.PageControl->addTab(mail, QStringLiteral("Mail Gateway"));

    auto* news = Named(new QWidget, "TabSheetNewsGateway");
    form.CheckEnableMNGateway = Check("CheckEnableMNGateway", "Enable Mail to News Gateway");
    form.CheckLocalGateway = Check("CheckLocalGateway", "Only mail posted from the local domain");
    // The box is hidden but still in use: LoadGateways sets it from the option and ApplyGateways
    // writes it back, so the stored bit survives an OK.
    form.CheckLocalGateway->hide();
    form.EditAddress = Named(new QLineEdit, "EditAddress");
    // The address is worked out from the group name and the local host, so there is nothing to
    // edit or store.
    form.EditAddress->setReadOnly(true);
    auto* newsLayout = new QVBoxLayout(news);
    newsLayout->addWidget(form.CheckEnableMNGateway);
    newsLayout->addWidget(new QLabel(QStringLiteral("The email address of this gateway is")));
    newsLayout->addWidget(form.EditAddress);
    newsLayout->addWidget(form.CheckLocalGateway);
    newsLayout->addStretch();
    form.PageControl->addTab(news, QStringLiteral("News Gateway"));
    // The newsgroup dialog needs the pages to hide them for the defaults; the local group dialog
    // drops the result.
    return {mail, news};
}

template <class TForm>
void LoadGateways(TForm& form, storage::TConfig& config, const storage::TConfigNewsgroup& group) {
    const std::string address = GroupAddress(config, group.m_Name);
    form.CheckEnableNMGateway->setChecked(group.HasOption(storage::kNGEnableNewsToMailGW));
    form.MailGateways->Load(group.m_NGMailGateways, address);
    form.CheckEnableMNGateway->setChecked(group.HasOption(storage::kNGEnableMailToNewsGW));
    form.CheckLocalGateway->setChecked(group.HasOption(storage::kNGLocalPostingOnly));
    form.EditAddress->setText(Text(address));
}

// Under the configuration lock; the gateway lines were taken from the list before it.
template <class TForm>
void ApplyGateways(const TForm& form, const storage::TConfigLines& gateways,
                   storage::TConfigNewsgroup& group) {
    group.SetOption(storage::kNGEnableNewsToMailGW, form.CheckEnableNMGateway->isChecked());
    group.m_NGMailGateways = gateways;
    group.SetOption(storage::kNGEnableMailToNewsGW, form.CheckEnableMNGateway->isChecked());
    group.SetOption(storage::kNGLocalPostingOnly, form.CheckLocalGateway->isChecked());
}

// A copy of a group's fields made under the configuration lock.
storage::TConfigNewsgroup CopyOf(storage::TConfig& config, const storage::TConfigNewsgroup& group) {
    // The lambda returns by value, so the copy is complete before the lock is released. Callers
    // can then read the fields and update widgets without holding it.
    return config.WithObjects([&](const storage::TConfigObjects&) { return group; });
}

} // namespace

std::string LastCollectionText(double lastCollectionUtc) {
    // A date of 0, as left by a reset, falls under this limit. The negated comparison also catches
    // a value that is not a number, since every comparison with one is false.
    if (!(lastCollectionUtc > storage::EncodeDate(1981, 1, 1)))
        return kNoCollectionYet;
    // The first part is in local time and the second in GMT, from the unconverted value. One hour
    // ahead of GMT, a collection at 13:05 GMT reads like "Monday March 3, at 14:05 (13:05 GMT)".
    return storage::FormatValidDateTime("dddd mmmm d, \"at\" hh:nn",
                                        storage::UTCToLocal(lastCollectionUtc)) +
           storage::FormatValidDateTime(" (hh:nn \"GMT\")", lastCollectionUtc);
}

std::string ArticleRangeText(const std::string& group) {
    // These starting values make the text for an empty range, "1 - 0 (0)". It is shown when there
    // is no database, no group name, no store or no article.
    int low = 1;
    int high = 0;
    int count = 0;
    if (storage::TAFSDatabase* database = storage::MessageDatabase();
        database != nullptr && !group.empty()) {
        storage::TAFSStoreGuard store =
            database->HoldVolumeDirectory("news\\groups\\" + group + "\\");
        if (store) {
            count = store->GetEntryCount();
            storage::TAFSEntryInfo first;
            storage::TAFSEntryInfo last;
            // The range comes from the first and the last entry, so it relies on the store keeping
            // entries in number order. Numbers may have gaps: 45 entries from 120 to 180 give "120
            // - 180 (45)".
            if (count > 0 && store->GetEntryInfo(0, first) &&
                store->GetEntryInfo(count - 1, last)) {
                low = first.Number;
                high = last.Number;
            } else {
                // If either entry cannot be read, the count is dropped too, so that it does not
                // stand beside the empty range.
                count = 0;
            }
        }
    }
    return std::to_string(low) + " - " + std::to_string(high) + " (" + std::to_string(count) + ")";
}

// ---- the newsgroup dialog ----

TFormPropertiesNewsgroup::TFormPropertiesNewsgroup(storage::TConfig& config,
                                                   std::shared_ptr<storage::TConfigNewsgroup> group,
                                                   QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_group(std::move(group)) {
    setObjectName(QStringLiteral("FormPropertiesNewsgroup"));
    setWindowTitle(QStringLiteral("News Group"));
    m_defaults = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_NewsgroupDefault; });
    if (!m_defaults) {
        m_defaults = std::make_shared<storage::TConfigNewsgroup>();
        m_config.WithObjects([&](storage::TConfigObjects& objects) {
            // The lock was released after the first look, so the defaults are tested again before
            // being set.
            if (!objects.m_NewsgroupDefault)
                objects.m_NewsgroupDefault = m_defaults;
            // Whichever object the configuration holds now is the one to edit; keeping a separate
            // one would lose the changes made on OK. Defaults created here stay in the
            // configuration even after Cancel.
            m_defaults = objects.m_NewsgroupDefault;
        });
    }

    PageControl = Named(new QTabWidget(this), "PageControl");

    TabSheetProperties = Named(new QWidget, "TabSheetProperties");
    ComboHost = Named(new QComboBox, "ComboHost");
    ComboHost->setEditable(false);
    CheckActive = Check("CheckActive", "Download articles");
    EditPriority = Named(new QLineEdit, "EditPriority");
    EditPriority->setReadOnly(true);
    EditPriority->setMaximumWidth(80);
    ButtonPriorityUp = Named(new QToolButton, "ButtonPriorityUp");
    ButtonPriorityUp->setArrowType(Qt::UpArrow);
    ButtonPriorityDown = Named(new QToolButton, "ButtonPriorityDown");
    ButtonPriorityDown->setArrowType(Qt::DownArrow);
    LabelServerNumber = Value("LabelServerNumber");
    LabelArticleRange = Value("LabelArticleRange");
    LabelLastCollection = Value("LabelLastCollection");
    ButtonReset = Named(new QPushButton(QStringLiteral("Reset Date/Numbers")), "ButtonReset");
    ButtonFilter = Named(new QPushButton(QStringLiteral("&Filter")), "ButtonFilter");
    auto* properties = new QFormLayout(TabSheetProperties);
    properties->addRow(QStringLiteral("News Server"), ComboHost);
    properties->addRow(QString(), CheckActive);
    properties->addRow(QStringLiteral("Priority"),
                       Row({EditPriority, ButtonPriorityUp, ButtonPriorityDown}));
    properties->addRow(QStringLiteral("Highest Server Number"), LabelServerNumber);
    properties->addRow(QStringLiteral("Article Range"), LabelArticleRange);
    properties->addRow(QStringLiteral("Last News Collection"), LabelLastCollection);
    properties->addRow(QString(), Row({ButtonReset, ButtonFilter}));
    PageControl->addTab(TabSheetProperties, QStringLiteral("Properties"));

    TabSheetDownload = Named(new QWidget, "TabSheetDownload");
    CheckOverride = Check("CheckOverride", "Override Default Properties");
    CheckAgeCutoff = Check("CheckAgeCutoff", "Ignore articles older than");
    // The lower limit of 0 is needed because 0 stands for "no limit" in the stored cutoffs.
    EditAgeCutoff = Number("EditAgeCutoff", 0, 9999);
    CheckSizeCutoff = Check("CheckSizeCutoff", "Ignore bodies longer than");
    EditSizeCutoff = Number("EditSizeCutoff", 0, 999999);
    EditStorageTime = Number("EditStorageTime", 1, 366);
    auto* download = new QVBoxLayout(TabSheetDownload);
    download->addWidget(CheckOverride);
    download->addLayout(Row({CheckAgeCutoff, EditAgeCutoff, new QLabel(QStringLiteral("days"))}));
    download->addLayout(
        Row({CheckSizeCutoff, EditSizeCutoff, new QLabel(QStringLiteral("lines"))}));
    download->addLayout(Row({new QLabel(QStringLiteral("Store articles for up to")),
                             EditStorageTime, new QLabel(QStringLiteral("days"))}));
    download->addStretch();
    PageControl->addTab(TabSheetDownload, QStringLiteral("Download"));

    std::tie(TabSheetMailGateway, TabSheetNewsGateway) = AddGatewayPages(*this, m_config);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    // clicked is raised by the user's action and not by setChecked. LoadSettings can therefore set
    // the boxes without these handlers replacing the values it has just loaded.
    connect(CheckOverride, &QCheckBox::clicked, this, [this] { CheckOverrideClick(); });
    connect(CheckAgeCutoff, &QCheckBox::clicked, this, [this] { CheckAgeCutoffClick(); });
    connect(CheckSizeCutoff, &QCheckBox::clicked, this, [this] { CheckSizeCutoffClick(); });
    connect(ButtonPriorityUp, &QToolButton::clicked, this, [this] { PriorityClick(true); });
    connect(ButtonPriorityDown, &QToolButton::clicked, this, [this] { PriorityClick(false); });
    connect(ButtonReset, &QPushButton::clicked, this, [this] { ButtonResetClick(); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    FormCreated();
    // The counterpart is in ApplySettings, so column widths changed in the dialog are kept only
    // after OK.
    platform::ui::RestoreListViewColumns(MailGateways->ListViewMailGateways);
}

storage::TConfigNewsgroup& TFormPropertiesNewsgroup::Target() {
    // The result is the live object and not a copy, so callers read or write it only inside
    // WithObjects, or hand it to CopyOf.
    return m_group ? *m_group : *m_defaults;
}

void TFormPropertiesNewsgroup::LoadDownload(const storage::TConfigNewsgroup& source) {
    // There is no separate switch in the stored group: a cutoff of 0 means the box is off, and any
    // other value ticks it.
    CheckAgeCutoff->setChecked(source.m_CutoffAge != 0);
    EditAgeCutoff->setValue(source.m_CutoffAge);
    CheckSizeCutoff->setChecked(source.m_CutoffSize != 0);
    EditSizeCutoff->setValue(source.m_CutoffSize);
    EditStorageTime->setValue(source.m_StorageTime);
    // This comes last because the number fields depend on the boxes set above.
    UpdateDownloadEnabled();
}

void TFormPropertiesNewsgroup::UpdateDownloadEnabled() {
    // There are two levels: without the override the whole page is disabled; with it, each number
    // field also needs its own box. With the override on and the age box off, the box can be
    // ticked but its days cannot be typed.
    const bool own = CheckOverride->isChecked();
    platform::ui::SetControlEnabled(CheckAgeCutoff, own);
    platform::ui::SetControlEnabled(CheckSizeCutoff, own);
    platform::ui::SetControlEnabled(EditStorageTime, own);
    platform::ui::SetControlEnabled(EditAgeCutoff, own && CheckAgeCutoff->isChecked());
    platform::ui::SetControlEnabled(EditSizeCutoff, own && CheckSizeCutoff->isChecked());
}

void TFormPropertiesNewsgroup::ShowPriority() {
    // Priorities run from 1 to 3 and the names from index 0, so 1 shows "High" and 3 shows "Low".
    // The clamp keeps the index inside the array.
    EditPriority->setText(QString::fromLatin1(kPriorityNames[std::clamp(m_priority, 1, 3) - 1]));
}

void TFormPropertiesNewsgroup::ShowCollectionState() {
    // A fresh copy is taken because ButtonResetClick calls this again after changing the group.
    const storage::TConfigNewsgroup copy = CopyOf(m_config, Target());
    LabelServerNumber->setText(copy.m_ServerNumber < 1 ? QStringLiteral("n/a")
                                                       : QString::number(copy.m_ServerNumber));
    LabelLastCollection->setText(Text(LastCollectionText(copy.m_LastCollection)));
}

void TFormPropertiesNewsgroup::LoadSettings() {
    const storage::TConfigNewsgroup group = CopyOf(m_config, Target());
    const std::string name = m_group ? group.m_Name : std::string("Defaults");
    setWindowTitle(Text("News Group (" + name + ")"));
    if (m_group) {
        // A group without settings of its own shows the defaults, the same values that clearing
        // the override box brings up.
        LoadDownload(group.HasOwnSettings() ? group : CopyOf(m_config, *m_defaults));
        m_priority = std::clamp(group.m_Priority, 1, 3);
        ShowPriority();
        // Only the names are gathered under the lock; the combo box is filled after it has been
        // released.
        const auto hosts = m_config.WithObjects([](const storage::TConfigObjects& objects) {
            QStringList names;
            for (const auto& host : objects.m_NewsHosts)
                names << Text(host->m_Name);
            return names;
        });
        ComboHost->clear();
        ComboHost->addItems(hosts);
        // A host that is no longer configured gives index -1, which leaves the box without a
        // selection; ApplySettings then stores an empty host name.
        ComboHost->setCurrentIndex(hosts.indexOf(Text(group.m_NewsHost)));
        CheckActive->setChecked(group.m_SubscriptionActive);
        CheckOverride->setChecked(group.HasOwnSettings());
        ShowCollectionState();
        LabelArticleRange->setText(Text(ArticleRangeText(group.m_Name)));
        // The filter has no widget on the page; m_filter holds the text between ButtonFilterClick
        // and OK.
        m_filter = group.m_Filter;
    } else {
        // The default settings: only the download page.
        platform::ui::SetTabShown(PageControl, TabSheetProperties, false);
        platform::ui::SetTabShown(PageControl, TabSheetMailGateway, false);
        platform::ui::SetTabShown(PageControl, TabSheetNewsGateway, false);
        PageControl->setCurrentWidget(TabSheetDownload);
        // The hidden box must be ticked before LoadDownload, because UpdateDownloadEnabled reads
        // it and would disable the whole page otherwise.
        CheckOverride->setChecked(true);
        CheckOverride->hide();
        m_priority = std::clamp(group.m_Priority, 1, 3);
        m_filter = group.m_Filter;
        LoadDownload(group);
    }
    // Needed again for a real group: LoadDownload ran before CheckOverride was set and worked from
    // the box's earlier state.
    UpdateDownloadEnabled();
    LoadGateways(*this, m_config, group);
}

void TFormPropertiesNewsgroup::CheckOverrideClick() {
    // Each click reloads the page, so numbers typed before it are lost: clearing the box shows the
    // defaults, ticking it shows the group's stored values.
    std::shared_ptr<storage::TConfigNewsgroup> source = m_defaults;
    // The group's own values are used only while the configuration still finds this same object
    // under its name; a group removed or replaced meanwhile falls back to the defaults.
    if (CheckOverride->isChecked() && m_group &&
        m_config.FindNewsgroup(CopyOf(m_config, *m_group).m_Name) == m_group)
        source = m_group;
    LoadDownload(CopyOf(m_config, *source));
}

void TFormPropertiesNewsgroup::CheckAgeCutoffClick() {
    if (!CheckAgeCutoff->isChecked())
        EditAgeCutoff->setValue(0);
    UpdateDownloadEnabled();
}

void TFormPropertiesNewsgroup::CheckSizeCutoffClick() {
    if (!CheckSizeCutoff->isChecked())
        EditSizeCutoff->setValue(0);
    // Run after the box has changed, so the line count can be typed only while its limit is on.
    UpdateDownloadEnabled();
}

void TFormPropertiesNewsgroup::PriorityClick(bool up) {
    // Up means a smaller number: from 2 (Normal) it goes to 1 (High), and a further click stays at
    // 1. Nothing is stored before OK.
    m_priority = std::clamp(m_priority + (up ? -1 : 1), 1, 3);
    ShowPriority();
}

void TFormPropertiesNewsgroup::ButtonResetClick() {
    // No is the preselected answer, and anything but Yes leaves the state alone.
    if (platform::ui::MessageDlg(
            kResetQuestion, platform::kProductName, platform::ui::TMsgDlgType::Confirmation,
            {platform::ui::mrYes, platform::ui::mrNo}, platform::ui::mrNo) != platform::ui::mrYes)
        return;
    // This changes the group itself at once and does not wait for OK, so Cancel does not bring the
    // old date and number back.
    m_config.WithObjects([&](storage::TConfigObjects&) {
        Target().m_LastCollection = 0;
        Target().m_ServerNumber = 0;
    });
    m_config.MarkChanged();
    // The labels now read "n/a" and the text for no collection yet.
    ShowCollectionState();
}

void TFormPropertiesNewsgroup::ButtonFilterClick() {
    // The filter dialog works on a copy, so cancelling it leaves m_filter unchanged. An accepted
    // text still reaches the group only through ApplySettings.
    std::string filter = m_filter;
    if (EditFilter(CopyOf(m_config, Target()).m_Name, filter))
        m_filter = filter;
}

void TFormPropertiesNewsgroup::ApplySettings() {
    // The gateway list and the host are read from the widgets first, which leaves only assignments
    // to be done under the lock.
    const storage::TConfigLines gateways = MailGateways->Entries();
    const std::string host =
        ComboHost->currentIndex() >= 0 ? ComboHost->currentText().toStdString() : std::string();
    m_config.WithObjects([&](storage::TConfigObjects&) {
        storage::TConfigNewsgroup& group = Target();
        // For the defaults these controls sit on a hidden page and the host list was never filled,
        // so their contents must not be stored.
        if (m_group) {
            group.m_SubscriptionActive = CheckActive->isChecked();
            group.m_OverrideDefaults = CheckOverride->isChecked();
            group.m_NewsHost = host;
            group.m_Priority = m_priority;
            group.m_Filter = m_filter;
        }
        // An unticked box stores 0, which LoadDownload reads back as "no limit". With the override
        // off, the fields hold the defaults they were loaded with.
        group.m_CutoffAge = CheckAgeCutoff->isChecked() ? EditAgeCutoff->value() : 0;
        group.m_CutoffSize = CheckSizeCutoff->isChecked() ? EditSizeCutoff->value() : 0;
        group.m_StorageTime = EditStorageTime->value();
        // The defaults have no gateway pages on show, so their gateway options and lines are left
        // as they are.
        if (m_group)
            ApplyGateways(*this, gateways, group);
    });
    // Marking and saving follow after the lock has been released, when all the fields are in
    // place.
    m_config.MarkChanged();
    m_config.Save();
    platform::ui::SaveListViewColumnsQuietly(MailGateways->ListViewMailGateways);
}

// ---- the local group dialog ----

TFormPropertiesLocalGroup::TFormPropertiesLocalGroup(storage::TConfig& config,
                                                     storage::TConfigNewsgroup& group,
                                                     QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_group(group) {
    // The form keeps only a reference to the group; EditNewsgroupIn holds the shared pointer that
    // keeps it alive until Execute returns.
    setObjectName(QStringLiteral("FormPropertiesLocalGroup"));
    setWindowTitle(QStringLiteral("Local News Group"));
    PageControl = Named(new QTabWidget(this), "PageControl");

    auto* properties = Named(new QWidget, "TabSheetProperties");
    EditStorageTime = Number("EditStorageTime", 0, 999);
    EditMaxLines = Number("EditMaxLines", 0, 999999);
    LabelArticleRange = Value("LabelArticleRange");
    ButtonReset = Named(new QPushButton(QStringLiteral("Reset Numbering")), "ButtonReset");
    ButtonReset->hide();
    CheckPost = Check("CheckPost", "Permit Posting to this group");
    // Hidden, yet it carries the posting option from LoadSettings to ApplySettings, so an OK does
    // not change that bit.
    CheckPost->hide();
    auto* propertiesLayout = new QVBoxLayout(properties);
    propertiesLayout->addLayout(Row({new QLabel(QStringLiteral("Store articles for up to")),
                                     EditStorageTime, new QLabel(QStringLiteral("days"))}));
    propertiesLayout->addLayout(Row({new QLabel(QStringLiteral("Limit articles to no more than")),
                                     EditMaxLines, new QLabel(QStringLiteral("lines"))}));
    propertiesLayout->addLayout(
        Row({new QLabel(QStringLiteral("Article Range")), LabelArticleRange, ButtonReset}));
    propertiesLayout->addWidget(CheckPost);
    propertiesLayout->addStretch();
    PageControl->addTab(properties, QStringLiteral("News Group Properties"));

    // The returned pages are not needed, since this dialog shows all its tabs.
    AddGatewayPages(*this, m_config);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    FormCreated();
    platform::ui::RestoreListViewColumns(MailGateways->ListViewMailGateways);
}

void TFormPropertiesLocalGroup::LoadSettings() {
    // All the widgets are filled from one copy, so they show a single state of the group even if
    // it changes meanwhile.
    const storage::TConfigNewsgroup group = CopyOf(m_config, m_group);
    EditStorageTime->setValue(group.m_StorageTime);
    // The line limit of a local group lives in m_CutoffSize, the field the other dialog uses for
    // ignoring long bodies.
    EditMaxLines->setValue(group.m_CutoffSize);
    LabelArticleRange->setText(Text(ArticleRangeText(group.m_Name)));
    CheckPost->setChecked(group.HasOption(storage::kNGEnablePosting));
    LoadGateways(*this, m_config, group);
}

void TFormPropertiesLocalGroup::ApplySettings() {
    // Taken from the list before the lock, as ApplyGateways expects.
    const storage::TConfigLines gateways = MailGateways->Entries();
    m_config.WithObjects([&](storage::TConfigObjects&) {
        m_group.SetOption(storage::kNGEnablePosting, CheckPost->isChecked());
        m_group.m_StorageTime = EditStorageTime->value();
        m_group.m_CutoffSize = EditMaxLines->value();
        ApplyGateways(*this, gateways, m_group);
    });
    m_config.MarkChanged();
    platform::ui::SaveListViewColumnsQuietly(MailGateways->ListViewMailGateways);
}

// ---- the entry routine ----

bool EditNewsgroupIn(storage::TConfig& config, const std::string& name) {
    // An empty name does not fail: it opens the dialog on the shared defaults, with a null group.
    if (name.empty()) {
        TFormPropertiesNewsgroup form(config, nullptr);
        return form.Execute();
    }
    // The shared pointer keeps the group alive while a dialog is open, even if the configuration
    // drops it.
    const auto group = config.FindNewsgroup(name);
    if (!group)
        return false;
    // The option is read from a copy made under the lock; the dialogs below still get the live
    // group, because OK has to write to it.
    if (CopyOf(config, *group).HasOption(storage::kNGLocalGroup)) {
        TFormPropertiesLocalGroup form(config, *group);
        return form.Execute();
    }
    TFormPropertiesNewsgroup form(config, group);
    return form.Execute();
}

bool EditNewsgroup(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    // Without a configuration the answer is false and no dialog opens; the test comes first
    // because the pointer is dereferenced after it.
    return config != nullptr && EditNewsgroupIn(*config, name);
}

} // namespace vorlix::console
