// webcrawl.cpp - the "Web Crawlers and Web Cache" dialog.
#include "console/webcrawl.h"

#include "console/dialogkit.h"
#include "console/pcrawler.h"
#include "newsweb/crawler.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vorlix::console {
namespace {

// Holds the replaceable crawl launcher. Being a function-local static, it is built on first use
// and stays empty until SetWebCrawlerStarter fills it, and ButtonCrawlClick relies on that
// emptiness to pick its default.
TCrawlStarter& Starter() {
    static TCrawlStarter starter;
    return starter;
}

using kit::Named;
using kit::Number;
using platform::SameText;

// The current row when it is selected, else the first selected one (nullptr when none is).
QTreeWidgetItem* SelectedItem(const QTreeWidget* list) {
    // With extended selection the current row can be unselected, for instance after a Ctrl-click
    // that deselects it, so being current is not enough to act on it.
    QTreeWidgetItem* item = list->currentItem();
    if (item != nullptr && item->isSelected())
        return item;
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Every field the dialogs edit, the run state (last update, running crawlers) left alone.
void CopyEdited(storage::TConfigCrawler& to, const storage::TConfigCrawler& from) {
    to.m_Name = from.m_Name;
    to.m_Description = from.m_Description;
    to.m_RootURL = from.m_RootURL;
    to.m_CrawlOptions = from.m_CrawlOptions;
    to.m_Depth = from.m_Depth;
    to.m_FileCount = from.m_FileCount;
    to.m_URLMasks = from.m_URLMasks;
    to.m_Frequency = from.m_Frequency;
    to.m_ProxyHost = from.m_ProxyHost;
    to.m_ProxyPort = from.m_ProxyPort;
    to.m_UserOwner = from.m_UserOwner;
    to.m_Visibility = from.m_Visibility;
}

// A crawl still running on the job writes neither file back when it ends.
void DeleteCrawlerFiles(const std::string& name) {
    // A failed deletion is logged and swallowed, so ApplySettings still goes through the remaining
    // names and reaches MarkChanged.
    try {
        newsweb::DeleteCrawlerFiles(name);
    } catch (const std::exception& error) {
        runtime::LogException(error, "UI: Deleting crawler");
    }
}

} // namespace

// Passing an empty starter brings back newsweb::StartWebCrawlers as the launcher.
void SetWebCrawlerStarter(TCrawlStarter starter) {
    Starter() = std::move(starter);
}

TFormWebCrawlers::TFormWebCrawlers(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormWebCrawlers"));
    setWindowTitle(QStringLiteral("Web Crawlers and Web Cache"));
    ListView = Named(new QTreeWidget, "ListView");
    ListView->setColumnCount(2);
    ListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Root URL")});
    ListView->setRootIsDecorated(false);
    // Several rows can be selected: Remove takes them all, while Edit and Crawl Now act on the
    // single row SelectedItem picks.
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ButtonProperties = Named(new QPushButton(QStringLiteral("&Edit")), "ButtonProperties");
    ButtonAdd = Named(new QPushButton(QStringLiteral("&Add")), "ButtonAdd");
    ButtonRemove = Named(new QPushButton(QStringLiteral("&Remove")), "ButtonRemove");
    ButtonCrawl = Named(new QPushButton(QStringLiteral("&Crawl Now")), "ButtonCrawl");
    EditOnlineTTL = Number("EditOnlineTTL", 0, 9999);
    EditOfflineTTL = Number("EditOfflineTTL", 0, 9999);
    EditCacheSize = Number("EditCacheSize", 0, 99999);
    EditThreads = Number("EditThreads", 0, 99);

    auto* rows = new QHBoxLayout;
    rows->addWidget(ListView, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {ButtonProperties, ButtonAdd, ButtonRemove, ButtonCrawl}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    rows->addLayout(buttons);
    auto* numbers = new QGridLayout;
    numbers->addWidget(new QLabel(QStringLiteral("Files invalid after")), 0, 0);
    numbers->addWidget(EditOnlineTTL, 0, 1);
    numbers->addWidget(new QLabel(QStringLiteral("hours when online and")), 0, 2);
    numbers->addWidget(EditOfflineTTL, 0, 3);
    numbers->addWidget(new QLabel(QStringLiteral("hours offline")), 0, 4);
    numbers->addWidget(new QLabel(QStringLiteral("Cache Pool")), 1, 0);
    numbers->addWidget(EditCacheSize, 1, 1);
    numbers->addWidget(new QLabel(QStringLiteral("mb")), 1, 2);
    numbers->addWidget(new QLabel(QStringLiteral("Maximum crawlers active")), 2, 0);
    numbers->addWidget(EditThreads, 2, 1);
    // Column 5 holds no widget; it takes the spare width so the labels and spin boxes stay packed
    // to the left.
    numbers->setColumnStretch(5, 1);
    // The widgets above were made without a parent here. Adding the nested layouts to one
    // installed on the dialog reparents them, which makes the dialog their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows, 1);
    layout->addLayout(numbers);
    layout->addLayout(CreateStandardButtons());

    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { ListViewChange(); });
    connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    connect(ButtonCrawl, &QPushButton::clicked, this, [this] { ButtonCrawlClick(); });
    FormCreated();
}

// Fills the dialog with copies of the server's jobs, so edits stay in m_jobs until ApplySettings.
// Row i of ListView always stands for m_jobs[i]; the list is never sorted, and every insertion or
// removal must touch both.
void TFormWebCrawlers::LoadSettings() {
    m_jobs.clear();
    m_removed.clear();
    ListView->clear();
    const storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return;
    }
    config->WithObjects([&](const storage::TConfigObjects& objects) {
        for (const auto& job : objects.m_Crawlers) {
            // Empty pointers are skipped, so a row number is not necessarily an index into the
            // server's own list.
            if (job) {
                m_jobs.push_back(storage::TConfigCrawler::CreateCopy(*job));
            }
        }
    });
    for (int row = 0; row < RowCount(); ++row) {
        new QTreeWidgetItem(ListView);
        FillRow(row);
    }
    const auto settings = config->Settings();
    QSpinBox* spins[4] = {EditOnlineTTL, EditOfflineTTL, EditCacheSize, EditThreads};
    const std::int32_t values[4] = {settings->m_WebCacheOnlineHours,
                                    settings->m_WebCacheOfflineHours, settings->m_WebCacheSize,
                                    settings->m_MaxCrawlers};
    for (int i = 0; i < 4; ++i) {
        // A stored value outside the spin box's range is shown clamped, and m_shown records the
        // clamped number. A stored 150 for the crawlers appears as 99; left alone, it still equals
        // m_shown, so ApplySettings does not overwrite the 150.
        spins[i]->setValue(std::clamp<int>(values[i], spins[i]->minimum(), spins[i]->maximum()));
        m_shown[i] = spins[i]->value();
    }
    ListViewChange();
}

// The first column shows the description; m_Name, the key used for matching jobs and deleting
// files, is not displayed in the list.
void TFormWebCrawlers::FillRow(int row) {
    QTreeWidgetItem* item = ListView->topLevelItem(row);
    item->setText(0, QString::fromStdString(m_jobs[row].m_Description));
    item->setText(1, QString::fromStdString(m_jobs[row].m_RootURL));
}

void TFormWebCrawlers::ListViewChange() {
    const bool any = !ListView->selectedItems().isEmpty();
    ButtonProperties->setEnabled(any);
    ButtonRemove->setEnabled(any);
    ButtonCrawl->setEnabled(any);
}

// Looks only at the jobs in this dialog: a name removed here is free again at once, and a job
// being edited is itself among those compared.
bool TFormWebCrawlers::NameTaken(const std::string& name) const {
    return std::any_of(m_jobs.begin(), m_jobs.end(), [&](const storage::TConfigCrawler& job) {
        return SameText(job.m_Name, name);
    });
}

void TFormWebCrawlers::ButtonPropertiesClick() {
    QTreeWidgetItem* item = SelectedItem(ListView);
    if (item == nullptr) {
        return;
    }
    const int row = ListView->indexOfTopLevelItem(item);
    // The form gets the element of m_jobs itself, so the vector must not grow or shrink while it
    // is open.
    TFormPropertiesCrawler form(
        m_jobs[row], [this](const std::string& name) { return NameTaken(name); }, this);
    if (form.Execute()) {
        FillRow(row);
    }
}

void TFormWebCrawlers::ButtonAddClick() {
    // The new job stays a local until the form is accepted, so cancelling leaves both m_jobs and
    // the list as they were.
    storage::TConfigCrawler job;
    TFormPropertiesCrawler form(
        job, [this](const std::string& name) { return NameTaken(name); }, this);
    if (!form.Execute()) {
        return;
    }
    m_jobs.push_back(std::move(job));
    // A name given back to a job removed in this dialog keeps its files.
    std::erase_if(m_removed,
                  [&](const std::string& name) { return SameText(name, m_jobs.back().m_Name); });
    auto* item = new QTreeWidgetItem(ListView);
    FillRow(RowCount() - 1);
    // Leaves the new job as the sole selection, so a following Edit or Crawl Now applies to it.
    ListView->clearSelection();
    ListView->setCurrentItem(item);
    item->setSelected(true);
}

void TFormWebCrawlers::ButtonRemoveClick() {
    // Runs from the bottom so that a removal does not shift rows still to be visited: with rows 1
    // and 3 selected, 3 goes first and 1 keeps its number.
    for (int row = RowCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = ListView->topLevelItem(row);
        if (!item->isSelected()) {
            continue;
        }
        // Only remembers the name; the files are deleted in ApplySettings.
        m_removed.push_back(m_jobs[row].m_Name);
        m_jobs.erase(m_jobs.begin() + row);
        delete item;
    }
    ListViewChange();
}

void TFormWebCrawlers::ApplySettings() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return;
    }
    config->WithObjects([&](storage::TConfigObjects& objects) {
        std::vector<std::shared_ptr<storage::TConfigCrawler>> jobs;
        for (const storage::TConfigCrawler& row : m_jobs) {
            // Jobs are matched by name. A row with an empty name matches nothing and gets a new
            // object.
            auto found = std::find_if(
                objects.m_Crawlers.begin(), objects.m_Crawlers.end(), [&](const auto& job) {
                    return job && !row.m_Name.empty() && SameText(job->m_Name, row.m_Name);
                });
            if (found != objects.m_Crawlers.end()) {
                // The existing object is updated in place and kept, so its run state carries on
                // and other holders of the shared pointer see the edits.
                CopyEdited(**found, row);
                jobs.push_back(*found);
            } else {
                auto job = std::make_shared<storage::TConfigCrawler>(row);
                // The row is a copy, so any running count it brought along is reset: no crawler
                // runs on the new object yet.
                job->m_RunningCount.Set(0);
                jobs.push_back(std::move(job));
            }
        }
        // The server's list takes the dialog's order, and jobs without a row drop out.
        objects.m_Crawlers = std::move(jobs);
    });
    QSpinBox* spins[4] = {EditOnlineTTL, EditOfflineTTL, EditCacheSize, EditThreads};
    std::int32_t changed[4];
    for (int i = 0; i < 4; ++i) {
        // Marks an untouched field with -1, which no field can show since the ranges start at 0.
        // Only edited fields are written, so a setting changed elsewhere while the dialog was open
        // survives.
        changed[i] = spins[i]->value() != m_shown[i] ? spins[i]->value() : -1;
    }
    config->ChangeSettings([&](storage::TServerSettings& settings) {
        std::int32_t* fields[4] = {&settings.m_WebCacheOnlineHours,
                                   &settings.m_WebCacheOfflineHours, &settings.m_WebCacheSize,
                                   &settings.m_MaxCrawlers};
        for (int i = 0; i < 4; ++i) {
            if (changed[i] >= 0) {
                *fields[i] = changed[i];
            }
        }
    });
    for (int i = 0; i < 4; ++i) {
        // Makes the values just applied the new baseline, because Crawl Now can apply while the
        // dialog stays open and a later apply must write only newer edits.
        m_shown[i] = spins[i]->value();
    }
    for (const std::string& name : m_removed) {
        if (!name.empty()) {
            DeleteCrawlerFiles(name);
        }
    }
    // Without this, a second apply would delete the files again, even if the name had since been
    // given to a new job and crawled.
    m_removed.clear();
    config->MarkChanged();
}

void TFormWebCrawlers::ButtonCrawlClick() {
    QTreeWidgetItem* item = SelectedItem(ListView);
    if (item == nullptr) {
        return;
    }
    const std::string name = m_jobs[ListView->indexOfTopLevelItem(item)].m_Name;
    // Applies every pending edit and removal, not just the chosen job, so that a job added or
    // edited in the dialog is in the configuration before its crawl starts by name.
    ApplySettings();
    if (Starter()) {
        Starter()(name);
    } else {
        newsweb::StartWebCrawlers(name);
    }
}

// Whatever this returns, Crawl Now may already have changed the configuration.
bool ShowWebCrawlers() {
    TFormWebCrawlers form;
    return form.Execute();
}

} // namespace vorlix::console
