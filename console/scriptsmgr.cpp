// scriptsmgr.cpp - the scripts and templates manager.
#include "console/scriptsmgr.h"

#include "console/helppages.h"
#include "console/imagelists.h"
#include "console/subclasstpl.h"
#include "console/virtuallist.h"
#include "mail/pop3rec.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "script/templateprops.h"
#include "storage/afs.h"
#include "storage/autoscript.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/miscsys.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace vorlix::console {
namespace {

namespace ui = platform::ui;

// The strip cells of images 0 to 6: template, mailbox, list, archive, mail group, POP3
// account, plug-in.
constexpr std::array<int, 7> kManagerCells{13, 11, 23, 24, 15, 17, 12};
// An index into m_images, not a strip cell: the constructor adds the cells of kManagerCells in
// order, so 6 is the array's last entry, cell 12. Reordering that array means changing this and
// the image numbers in DescribeSubclassObject too.
constexpr int kPlugInImage = 6;
// Bits kept together in the first column's user data of a plug-in row: ListPlugIns sets them and
// ListViewPluginsChange tests them. A plug-in with both links holds 1 | 2 = 3.
constexpr int kInformationFlag = 1;
constexpr int kConfigurationFlag = 2;

// Shared by the last execution and the next scheduled time, so both columns read alike. The inner
// quotes mark "at" as literal text inside the format.
std::string ScheduleDateText(storage::TDateTime value) {
    return storage::FormatValidDateTime("ddd mmm d, yyyy \"at\" hh:nn", value);
}

// Writes to the error log and shows no dialog, so a document or link that fails to open leaves its
// trace there and not on the screen.
void LogOpenFailure(const std::string& what, const std::exception& error) {
    runtime::LogEvent(runtime::lcErrors, 0, "Unable to open " + what + ": " + error.what());
}

// The parent owns the button, as usual in Qt, so the raw pointers kept by the window are never
// deleted by hand.
QPushButton* Button(QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

// Fills in what a sub-class row shows about the object it belongs to. Description and image are
// reset first, so an unknown class, or an object that cannot be found, leaves an empty description
// and image 0, the plain template icon.
void DescribeSubclassObject(storage::TConfig& config, TTemplateItem& item) {
    item.Description.clear();
    item.Image = 0;
    const std::string kind = storage::UpperCase(item.ClassType);
    // These four classes share one lookup. The icon then follows the type of the slot that was
    // found and not the class text, so a class of "MAILBOX" whose slot is a mailing list still
    // gets image 2.
    if (kind == "MAILBOX" || kind == "LIST" || kind == "ARCHIVE" || kind == "MAILSLOT") {
        const auto slot = config.FindMailslot(item.Object);
        if (slot == nullptr)
            return;
        {
            // The lock covers just the copying of the two fields. The inner block ends it before
            // the slot is handed back, so ReleaseMailslot is not called with the slot's own lock
            // held.
            std::lock_guard lock(slot->m_Lock);
            item.Description = slot->m_Description;
            item.Image = slot->m_ObjectType == storage::TConfigMailslot::kMailingList ? 2
                         : slot->m_ObjectType == storage::TConfigMailslot::kArchive   ? 3
                                                                                      : 1;
        }
        // Pairs with FindMailslot above; a path added between the two must release the slot as
        // well. The early return for a null slot has nothing to release.
        config.ReleaseMailslot(slot);
    } else if (kind == "MAILGROUP") {
        // Held until the branch ends, so the group tree cannot be changed under this lock while it
        // is flattened into a vector and searched.
        std::lock_guard lock(config.Lock());
        std::vector<std::shared_ptr<storage::TMailGroup>> groups;
        if (const auto root = config.MailGroupRoot())
            root->CollectGroups(groups);
        // The root is passed over even when its name matches. The first other group whose name
        // matches, ignoring case, wins.
        for (const auto& group : groups)
            if (!group->IsRoot() && platform::SameText(group->m_Name, item.Object)) {
                item.Description = group->m_Description;
                item.Image = 4;
                return;
            }
    } else if (kind == "POP3") {
        // The object may be named by the whole account or by its user part alone. The return
        // inside ends the lambda, not the outer function, so the first matching account wins when
        // two share a user name.
        config.WithObjects([&](const storage::TConfigObjects& objects) {
            for (const auto& account : objects.m_POP3Accounts)
                if (platform::SameText(account->m_Account, item.Object) ||
                    platform::SameText(mail::SplitPOP3Account(account->m_Account).user,
                                       item.Object)) {
                    item.Description = account->m_Account;
                    item.Image = 5;
                    return;
                }
        });
    }
}

// Returns five texts in the order of the list's headers: description, script, trigger, trigger
// detail, last execution. Entries 2 and 3 start empty and are filled by trigger kind, so the
// dialup triggers have no detail and an unknown kind leaves both blank.
std::vector<std::string> AutoScriptRowTexts(const storage::TAutoScript& script) {
    std::vector<std::string> texts{script.m_Description, script.m_Script, "", "",
                                   ScheduleDateText(script.m_LastExec)};
    switch (script.m_TriggerKind) {
    case storage::TAutoScript::kOnMessage:
        texts[2] = "Message";
        texts[3] = script.m_Filter;
        break;
    case storage::TAutoScript::kOnSchedule:
        texts[2] = "Schedule";
        // A single schedule can describe itself. With none or several there is no one description
        // to show, so the next time counted from now stands in its place and can differ each time
        // the row is redrawn.
        texts[3] = script.m_Schedules.size() == 1
                       ? script.m_Schedules.front().GetDescription()
                       : ScheduleDateText(script.NextScheduleTime(storage::Now()));
        break;
    case storage::TAutoScript::kOnConnect:
        texts[2] = "Dialup Connected";
        break;
    case storage::TAutoScript::kOnDisconnect:
        texts[2] = "Dialup Disconnected";
        break;
    default:
        break;
    }
    return texts;
}

// Builds the four pages, wires the buttons and restores the saved layout, but reads no lists; that
// is left to Execute. A null registry is replaced by the default store, which ListPlugIns and
// OpenPlugInLink then read from.
TFormScripts::TFormScripts(storage::TConfig& config, storage::TAFSDatabase& database,
                           std::shared_ptr<platform::TRegistryStore> registry, QWidget* parent)
    : QDialog(parent), m_config(config), m_database(database),
      m_registry(registry ? std::move(registry) : platform::TRegistryStore::Default()) {
    setObjectName("FormScripts");
    setWindowTitle("Scripts and Templates");
    resize(600, 400);
    const QImage strip = IconStrip(16, kStrip16Cells);
    // Each cell is a 16 by 16 square copied out of the strip, and its position in the array
    // becomes its image number: cell 13 starts at x = 208 and becomes image 0.
    for (int cell : kManagerCells)
        m_images.Add(strip.copy(cell * 16, 0, 16, 16), QColor(0, 255, 0));
    // The editor is called through this member, so ButtonAutoPropertiesClick runs whatever
    // callable is assigned here; it must return true when the script passed in is to be kept.
    EditScript = [](storage::TAutoScript& script, const std::vector<TScriptName>& names) {
        return EditAutoScript(script, names);
    };

    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");

    // Templates
    auto* templates = new QWidget(PageControl);
    templates->setObjectName("TabSheetTemplates");
    auto* templatesLayout = new QHBoxLayout(templates);
    ExtListViewTemplates = new TVirtualListView(templates);
    ExtListViewTemplates->setObjectName("ExtListViewTemplates");
    ExtListViewTemplates->SetViewStyle(vsReport);
    ExtListViewTemplates->SetExtendedStyles(lvxFullRowSelect);
    ExtListViewTemplates->SetReadOnly(true);
    // Keeps the selected row marked when the focus moves to a button, so the user still sees which
    // template the button will act on.
    ExtListViewTemplates->SetHideSelection(false);
    ExtListViewTemplates->SetSmallImages(&m_images);
    ExtListViewTemplates->Columns().Add("Class", 150);
    ExtListViewTemplates->Columns().Add("Description", 200);
    // The list stores no rows of its own: it asks here for the parts named in the mask, and the
    // answers come from m_templates. The range check covers the moments when the vector has been
    // cleared or shortened and SetItemCount has not yet run.
    ExtListViewTemplates->OnODGetItemInfo = [this](TVirtualListView&, int item, int subItem,
                                                   int mask, TODItemInfo& info) {
        if (item < 0 || item >= static_cast<int>(m_templates.size()))
            return;
        const TTemplateItem& row = m_templates[static_cast<std::size_t>(item)];
        if ((mask & imText) != 0)
            info.Text =
                subItem == 0 ? (row.IsSubclass() ? row.Object : row.Template) : row.Description;
        if ((mask & imImage) != 0)
            info.Image = row.Image;
        // Sub-classes are set in by one step, so they read as children of the template sorted
        // above them.
        if ((mask & imIndent) != 0)
            info.Indent = row.IsSubclass() ? 1 : 0;
    };
    // Both notifications lead to the same handler, which works out the state of every row again
    // and so needs none of their arguments.
    ExtListViewTemplates->OnODStateChanged = [this](TVirtualListView&, int, int, unsigned,
                                                    unsigned) { ExtListViewTemplatesChange(); };
    ExtListViewTemplates->OnChange = [this](TVirtualListView&, int, TItemChange) {
        ExtListViewTemplatesChange();
    };
    templatesLayout->addWidget(ExtListViewTemplates, 1);
    auto* templateButtons = new QVBoxLayout;
    ButtonSubclass = Button(templates, "&Sub-Class", "ButtonSubclass");
    ButtonTemplateEdit = Button(templates, "&Edit", "ButtonTemplateEdit");
    ButtonTemplateProps = Button(templates, "&Graph", "ButtonTemplateProps");
    for (QPushButton* button : {ButtonSubclass, ButtonTemplateEdit, ButtonTemplateProps})
        templateButtons->addWidget(button);
    templateButtons->addStretch();
    templatesLayout->addLayout(templateButtons);
    PageControl->addTab(templates, "Templates");

    // Scripts
    auto* scripts = new QWidget(PageControl);
    scripts->setObjectName("TabSheetScripts");
    auto* scriptsLayout = new QHBoxLayout(scripts);
    ListViewScripts = new QListWidget(scripts);
    ListViewScripts->setObjectName("ListViewScripts");
    ListViewScripts->setViewMode(QListView::ListMode);
    // Sorting moves a row when its caption changes or a script is added, so a row number must not
    // be kept across such a step. The handlers hold the item pointer instead.
    ListViewScripts->setSortingEnabled(true);
    ListViewScripts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A caption can be edited with the platform's edit key or by clicking a row already selected.
    // The result arrives through itemChanged, where it becomes a file rename.
    ListViewScripts->setEditTriggers(QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::SelectedClicked);
    scriptsLayout->addWidget(ListViewScripts, 1);
    auto* scriptButtons = new QVBoxLayout;
    ButtonScriptEdit = Button(scripts, "&Edit", "ButtonScriptEdit");
    ButtonScriptAdd = Button(scripts, "&Add", "ButtonScriptAdd");
    ButtonScriptDelete = Button(scripts, "&Delete", "ButtonScriptDelete");
    ButtonGraph = Button(scripts, "&Graph", "ButtonGraph");
    ButtonScriptExec = Button(scripts, "&Run", "ButtonScriptExec");
    ButtonInstall = Button(scripts, "&Install", "ButtonInstall");
    ButtonDistribute = Button(scripts, "&Distribute", "ButtonDistribute");
    for (QPushButton* button : {ButtonScriptEdit, ButtonScriptAdd, ButtonScriptDelete, ButtonGraph,
                                ButtonScriptExec, ButtonInstall, ButtonDistribute})
        scriptButtons->addWidget(button);
    ButtonInstall->setVisible(false);
    ButtonDistribute->setVisible(false);
    scriptButtons->addStretch();
    scriptsLayout->addLayout(scriptButtons);
    PageControl->addTab(scripts, "Scripts");

    // Automated Scripting
    auto* automated = new QWidget(PageControl);
    automated->setObjectName("TabSheetAuto");
    auto* autoLayout = new QHBoxLayout(automated);
    ExtListViewAuto = new QTreeWidget(automated);
    ExtListViewAuto->setObjectName("ExtListViewAuto");
    ExtListViewAuto->setRootIsDecorated(false);
    ExtListViewAuto->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ExtListViewAuto->setHeaderLabels(
        {"Description", "Script", "Trigger", "Description", "Last Execution"});
    for (const auto& [column, width] :
         std::vector<std::pair<int, int>>{{0, 150}, {1, 80}, {2, 55}, {3, 100}, {4, 100}})
        ExtListViewAuto->setColumnWidth(column, width);
    autoLayout->addWidget(ExtListViewAuto, 1);
    auto* autoButtons = new QVBoxLayout;
    ButtonAutoAdd = Button(automated, "&Add", "ButtonAutoAdd");
    ButtonAutoDelete = Button(automated, "&Delete", "ButtonAutoDelete");
    ButtonAutoProperties = Button(automated, "&Properties", "ButtonAutoProperties");
    for (QPushButton* button : {ButtonAutoAdd, ButtonAutoDelete, ButtonAutoProperties})
        autoButtons->addWidget(button);
    autoButtons->addStretch();
    autoLayout->addLayout(autoButtons);
    PageControl->addTab(automated, "Automated Scripting");

    // Plug-ins
    auto* plugins = new QWidget(PageControl);
    plugins->setObjectName("TabSheetPlugins");
    auto* pluginsLayout = new QHBoxLayout(plugins);
    ListViewPlugins = new QTreeWidget(plugins);
    ListViewPlugins->setObjectName("ListViewPlugins");
    ListViewPlugins->setRootIsDecorated(false);
    ListViewPlugins->setHeaderLabels({"Name", "Description"});
    ListViewPlugins->setColumnWidth(0, 150);
    ListViewPlugins->setColumnWidth(1, 300);
    pluginsLayout->addWidget(ListViewPlugins, 1);
    auto* pluginButtons = new QVBoxLayout;
    ButtonPluginConfigure = Button(plugins, "&Configure", "ButtonPluginConfigure");
    ButtonPluginInformation = Button(plugins, "&Information", "ButtonPluginInformation");
    pluginButtons->addWidget(ButtonPluginConfigure);
    pluginButtons->addWidget(ButtonPluginInformation);
    pluginButtons->addStretch();
    pluginsLayout->addLayout(pluginButtons);
    PageControl->addTab(plugins, "Plug-ins");

    layout->addWidget(PageControl);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonDone = Button(this, "&Done", "ButtonDone");
    // Enter presses this button unless another one has the focus.
    ButtonDone->setDefault(true);
    ButtonCancel = Button(this, "&Cancel", "ButtonCancel");
    ButtonCancel->setVisible(false);
    ButtonHelp = Button(this, "&Help", "ButtonHelp");
    buttons->addWidget(ButtonDone);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonHelp);
    layout->addLayout(buttons);

    // The handlers apply their changes as they happen, so accepting and rejecting differ only in
    // the result code; neither undoes anything.
    connect(ButtonDone, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonHelp, &QPushButton::clicked, this,
            [this] { ShowWindowHelp(this, kHelpContext); });
    connect(ButtonSubclass, &QPushButton::clicked, this, [this] { ButtonSubclassClick(); });
    connect(ButtonTemplateEdit, &QPushButton::clicked, this, [this] { ButtonTemplateEditClick(); });
    connect(ButtonTemplateProps, &QPushButton::clicked, this,
            [this] { ButtonTemplatePropsClick(); });
    // The current item and the selection can change separately, and the script buttons depend on
    // both, so both signals refresh them.
    connect(ListViewScripts, &QListWidget::itemSelectionChanged, this,
            [this] { ListViewScriptsChange(); });
    connect(ListViewScripts, &QListWidget::currentRowChanged, this,
            [this] { ListViewScriptsChange(); });
    // Qt sends itemChanged for changes made by code as well as by the user. m_renaming is set
    // around the former, so just the user's edits are treated as renames. The row is looked up on
    // arrival because sorting can move it.
    connect(ListViewScripts, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!m_renaming)
            ListViewScriptsEdited(ListViewScripts->row(item), item->text().toStdString());
    });
    connect(ButtonScriptEdit, &QPushButton::clicked, this, [this] { ButtonScriptEditClick(); });
    connect(ButtonScriptAdd, &QPushButton::clicked, this, [this] { ButtonScriptAddClick(); });
    connect(ButtonScriptDelete, &QPushButton::clicked, this, [this] { ButtonScriptDeleteClick(); });
    connect(ButtonGraph, &QPushButton::clicked, this, [this] { ButtonGraphClick(); });
    connect(ButtonScriptExec, &QPushButton::clicked, this, [this] { ButtonScriptExecClick(); });
    connect(ExtListViewAuto, &QTreeWidget::itemSelectionChanged, this,
            [this] { ExtListViewAutoChange(); });
    connect(ButtonAutoAdd, &QPushButton::clicked, this, [this] { ButtonAutoAddClick(); });
    connect(ButtonAutoDelete, &QPushButton::clicked, this, [this] { ButtonAutoDeleteClick(); });
    connect(ButtonAutoProperties, &QPushButton::clicked, this,
            [this] { ButtonAutoPropertiesClick(); });
    connect(ExtListViewAuto, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonAutoPropertiesClick(); });
    connect(ListViewPlugins, &QTreeWidget::itemSelectionChanged, this,
            [this] { ListViewPluginsChange(); });
    connect(ButtonPluginConfigure, &QPushButton::clicked, this,
            [this] { ButtonPluginConfigureClick(); });
    connect(ButtonPluginInformation, &QPushButton::clicked, this,
            [this] { ButtonPluginInformationClick(); });

    // Comes after the widgets and columns exist, so the stored placement and widths are applied
    // over the default size and column widths set above.
    ui::RestoreFormPlacement(this);
    ui::RestoreVirtualListColumns(ExtListViewTemplates->ReportView());
    ui::RestoreListViewColumns(ExtListViewAuto);
    ui::RestoreListViewColumns(ListViewPlugins);
}

// The child widgets are still alive here, since QWidget deletes them after this body, so their
// columns can be read. The catch also matters because an exception leaving a destructor would end
// the program.
TFormScripts::~TFormScripts() {
    try {
        ui::SaveFormPlacement(this);
        ui::SaveVirtualListColumns(ExtListViewTemplates->ReportView());
        ui::SaveListViewColumns(ExtListViewAuto);
        ui::SaveListViewColumns(ListViewPlugins);
    } catch (const std::exception&) {
        // The placement is a convenience: a registry that cannot be written loses nothing.
    }
}

// Loads before showing, so the window opens filled. An exception from the loading goes to the
// caller and the window is then not shown.
int TFormScripts::Execute() {
    LoadLists();
    return exec();
}

// Turns a path inside the database, such as "templates\props.ini", into one the host's file
// functions can open.
std::string TFormScripts::HostPath(const std::string& path) const {
    return m_database.HostPath(path);
}

// Opened as binary and split at line feeds, with one carriage return taken off each line, so files
// with either line ending read the same: "a\r\nb\r\n" gives "a" and "b", without an empty third
// line. A file that cannot be opened throws, which the two graph buttons turn into a message.
std::vector<std::string> TFormScripts::ReadLines(const std::string& path) const {
    std::ifstream file(HostPath(path), std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each loader empties its list before filling it, so this can be called again to refresh the
// window. Nothing is caught here: a failure in one loader leaves the later ones unrun.
void TFormScripts::LoadLists() {
    LoadTemplates();
    LoadScripts();
    LoadAutoScripts();
    ListPlugIns();
}

// Builds a row for each template file, sub-classes included. The property file adds class and
// description but is optional, so the list still appears without it.
void TFormScripts::LoadTemplates() {
    m_templates.clear();
    std::unique_ptr<script::TTemplateProperties> props;
    try {
        props = std::make_unique<script::TTemplateProperties>(HostPath("templates\\props.ini"));
    } catch (const std::exception&) {
        // Without properties the class of each row stays empty. That leaves Sub-Class disabled for
        // templates and gives sub-class rows no object description.
        props.reset();
    }
    platform::TStringList files;
    m_database.ListFiles("templates\\*.tpl", files);
    std::vector<std::string> names;
    for (int i = 0; i < files.Count(); ++i)
        names.push_back(files.Get(i));
    // Compared in upper case so that letter case does not split a family. As '.' sorts before '~',
    // "welcome.tpl" comes before "welcome~sales.tpl", which the indentation in the list relies on.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return storage::UpperCase(a) < storage::UpperCase(b);
    });
    for (const std::string& name : names) {
        TTemplateItem item;
        // Takes the file name apart: "welcome~sales.tpl" gives FileName "welcome~sales", Template
        // "welcome" and Object "sales". The template ends at the first '~' and the object begins
        // after the last, so a name without '~' is all template and its object stays empty.
        item.FileName = name.substr(0, name.find('.'));
        item.Template = item.FileName.substr(0, item.FileName.find('~'));
        if (const auto tilde = item.FileName.rfind('~'); tilde != std::string::npos)
            item.Object = item.FileName.substr(tilde + 1);
        if (props) {
            // Properties are counted under the full name, so a sub-class has its own number, while
            // the class is looked up under the template's name and is therefore shared by its
            // sub-classes.
            item.PropertyCount = static_cast<int>(props->Properties(item.FileName).size());
            item.ClassType = props->ClassType(item.Template);
        }
        // Must follow the class lookup, because the class decides where the object is searched
        // for. A sub-class shows its object's description, a plain template its own.
        if (item.IsSubclass())
            DescribeSubclassObject(m_config, item);
        else if (props)
            item.Description = props->Description(item.Template);
        m_templates.push_back(std::move(item));
    }
    // Tells the list how many rows it may ask for; done once the vector is complete, as the rows
    // are read back from it.
    ExtListViewTemplates->SetItemCount(static_cast<int>(m_templates.size()));
    ExtListViewTemplatesChange();
}

void TFormScripts::LoadScripts() {
    // Keeps changes made while filling the list from being taken for renames by the user.
    m_renaming = true;
    ListViewScripts->clear();
    platform::TStringList files;
    m_database.ListFiles("scripts\\*.vqs", files);
    for (int i = 0; i < files.Count(); ++i) {
        const std::string name = files.Get(i);
        // A name no longer than its four-character ending would leave an empty caption. Otherwise
        // the ending is cut off: "backup.vqs" becomes "backup".
        if (name.size() <= 4)
            continue;
        auto* item = new QListWidgetItem(m_images.Icon(0),
                                         QString::fromStdString(name.substr(0, name.size() - 4)));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Holds the name the file has on disk. After an edit the caption already shows the new
        // name, so this is where ListViewScriptsEdited finds the old one.
        item->setData(Qt::UserRole, item->text());
        ListViewScripts->addItem(item);
    }
    m_renaming = false;
    ListViewScriptsChange();
}

void TFormScripts::LoadAutoScripts() {
    ExtListViewAuto->clear();
    // Copies the list of shared pointers, not the scripts, so these are the same objects the
    // configuration holds. Deleting and editing depend on that, as they find a script by its
    // pointer.
    m_autoScripts = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_AutoScripts; });
    // Row n of the tree must stay entry n of m_autoScripts, since the handlers go from one to the
    // other by index. Sorting the tree would break this.
    for (std::size_t row = 0; row < m_autoScripts.size(); ++row) {
        ExtListViewAuto->addTopLevelItem(new QTreeWidgetItem(ExtListViewAuto));
        ShowAutoScript(static_cast<int>(row));
    }
    ExtListViewAutoChange();
}

// Rewrites the texts of one row from m_autoScripts, so that entry must be up to date before the
// call. A row the tree does not have is ignored.
void TFormScripts::ShowAutoScript(int row) {
    QTreeWidgetItem* item = ExtListViewAuto->topLevelItem(row);
    if (item == nullptr)
        return;
    const auto texts = AutoScriptRowTexts(*m_autoScripts[static_cast<std::size_t>(row)]);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column)
        item->setText(column, QString::fromStdString(texts[static_cast<std::size_t>(column)]));
}

// Lists the registry's plug-in subkeys whose script file can be found. Each entry has its own try
// block, so a bad one does not hide those after it.
void TFormScripts::ListPlugIns() {
    ListViewPlugins->clear();
    platform::TRegistry registry(m_registry, platform::HKEY_LOCAL_MACHINE);
    // A missing key means an empty list, but the buttons must still be refreshed, as the rows they
    // referred to have just been cleared.
    if (!registry.OpenKeyReadOnly(script::kPlugInsKey)) {
        ListViewPluginsChange();
        return;
    }
    const std::vector<std::string> names = registry.GetKeyNames();
    for (const std::string& name : names) {
        try {
            platform::TRegistry key(m_registry, platform::HKEY_LOCAL_MACHINE);
            if (!key.OpenKeyReadOnly(std::string(script::kPlugInsKey) + "\\" + name))
                continue;
            const std::string path = key.QueryString("ScriptPath").value_or("");
            if (path.empty())
                continue;
            // ScriptPath is tried first as it stands and then as a file below the database root.
            // An empty result here means there is no second place to look.
            const std::string inDatabase = script::ScriptFileHostPath(m_database.HostRoot(), path);
            // With an error code passed in, a path that cannot be examined counts as no file
            // instead of throwing.
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error) &&
                (inDatabase.empty() || !std::filesystem::is_regular_file(inDatabase, error)))
                continue;
            // Records which links exist, not what they hold; the text itself is read when the
            // button is pressed.
            int flags = 0;
            if (key.ValueExists("InformationLink"))
                flags |= kInformationFlag;
            if (key.ValueExists("ConfigurationLink"))
                flags |= kConfigurationFlag;
            auto* item = new QTreeWidgetItem;
            item->setIcon(0, m_images.Icon(kPlugInImage));
            item->setText(0, QString::fromStdString(name));
            item->setText(1, QString::fromStdString(key.QueryString("Description").value_or("")));
            item->setData(0, Qt::UserRole, flags);
            ListViewPlugins->addTopLevelItem(item);
        } catch (const std::exception&) {
            // A plug-in whose entry cannot be read is left out.
        }
    }
    ListViewPluginsChange();
}

// ---- Templates ---------------------------------------------------------------------------------

int TFormScripts::CurrentTemplateRow() const {
    // Goes by the focused row, not the selection. The result is -1 when nothing has the focus or
    // the focus lies past the end of the vector, so callers need to test only for a negative row.
    const int focused = ExtListViewTemplates->GetFocused();
    return focused >= 0 && focused < static_cast<int>(m_templates.size()) ? focused : -1;
}

// Copies focus and selection into each row's RowState, then sets the buttons by the focused row.
// Called after loading as well as on each list notification.
void TFormScripts::ExtListViewTemplatesChange() {
    for (int row = 0; row < static_cast<int>(m_templates.size()); ++row)
        m_templates[static_cast<std::size_t>(row)].RowState =
            (ExtListViewTemplates->GetItemState(row, isFocused) ? isFocused : 0u) |
            (ExtListViewTemplates->IsSelected(row) ? isSelected : 0u);
    const int row = CurrentTemplateRow();
    if (row < 0) {
        ButtonSubclass->setText("&Sub-Class");
        ButtonSubclass->setEnabled(false);
    } else if (const TTemplateItem& item = m_templates[static_cast<std::size_t>(row)];
               item.IsSubclass()) {
        // One button serves two purposes: it deletes a sub-class and creates one from a template.
        // ButtonSubclassClick makes the same IsSubclass test, so caption and action agree.
        ButtonSubclass->setText("Delete");
        ButtonSubclass->setEnabled(true);
    } else {
        ButtonSubclass->setText("&Sub-Class");
        // A template without a class cannot be sub-classed, because the class says what kind of
        // object a sub-class belongs to.
        ButtonSubclass->setEnabled(!item.ClassType.empty());
    }
    ButtonTemplateEdit->setEnabled(row >= 0);
    ButtonTemplateProps->setEnabled(row >= 0);
}

void TFormScripts::ButtonSubclassClick() {
    const int row = CurrentTemplateRow();
    if (row < 0)
        return;
    // A copy, not a reference: the row is erased from the vector below, and its template and
    // object names are still needed after that.
    const TTemplateItem item = m_templates[static_cast<std::size_t>(row)];
    if (item.IsSubclass()) {
        if (ui::Confirm("Are you sure you wish to delete this sub-class?") != ui::mrYes)
            return;
        try {
            m_database.DeleteFile("templates\\" + item.FileName + ".tpl");
            m_templates.erase(m_templates.begin() + row);
            ExtListViewTemplates->SetItemCount(static_cast<int>(m_templates.size()));
            // Opened afresh because LoadTemplates keeps no copy of the properties. The section
            // name is put together like the file name, template and object joined by '~'.
            script::TTemplateProperties props(HostPath("templates\\props.ini"));
            props.EraseSections(item.Template + "~" + item.Object + "*");
            props.Save();
        } catch (const std::exception&) {
            // What could be removed is removed; the list is read again below.
        }
    } else {
        std::string object;
        if (!SubclassTemplate(item.Template, object, &m_config, &m_database))
            return;
        try {
            // A new sub-class starts as a copy of its template. When the object already has a
            // file, that file is left as it is, and an empty path copies nothing.
            const std::string target = script::OwnerTemplatePath(item.Template, object);
            if (!target.empty() && !m_database.FileExists(target))
                storage::CopyFileContents(HostPath("templates\\" + item.FileName + ".tpl"),
                                          HostPath(target));
        } catch (const std::exception& error) {
            ui::ShowError(error.what());
        }
    }
    try {
        // Runs after success and failure alike, so the rows match the files even when a deletion
        // stopped half way.
        LoadLists();
    } catch (const std::exception&) {
        // Shown as far as it could be read.
    }
}

void TFormScripts::ButtonTemplateEditClick() {
    const int row = CurrentTemplateRow();
    if (row < 0)
        return;
    const std::string path =
        "templates\\" + m_templates[static_cast<std::size_t>(row)].FileName + ".tpl";
    // A file that has gone since the list was loaded is passed over without a message.
    if (m_database.FileExists(path)) {
        try {
            storage::OpenDocument(HostPath(path));
        } catch (const std::exception& error) {
            LogOpenFailure(path, error);
        }
    }
    // The row index was checked above, so there is at least one row and the last index is never
    // negative.
    ExtListViewTemplates->RedrawItems(0, static_cast<int>(m_templates.size()) - 1);
}

void TFormScripts::ButtonTemplatePropsClick() {
    const int row = CurrentTemplateRow();
    if (row < 0)
        return;
    // Catches everything, including exceptions not derived from std::exception, so an unreadable
    // file and a failure while graphing end in the same message.
    try {
        script::ShowTemplateGraph(ReadLines(
            "templates\\" + m_templates[static_cast<std::size_t>(row)].FileName + ".tpl"));
    } catch (...) {
        ui::ShowError("Internal Error: Unable to graph this template");
    }
}

// ---- Scripts -----------------------------------------------------------------------------------

void TFormScripts::ListViewScriptsChange() {
    // Edit, Run and Graph act on the one current script, while Delete acts on the whole selection,
    // so they are enabled by different tests.
    const bool current = ListViewScripts->currentItem() != nullptr;
    ButtonScriptEdit->setEnabled(current);
    ButtonScriptExec->setEnabled(current);
    ButtonGraph->setEnabled(current);
    ButtonScriptDelete->setEnabled(!ListViewScripts->selectedItems().isEmpty());
}

// Carries an edited caption over to the file. The old name comes from the item's user data; if the
// rename fails the caption goes back to it, so the list keeps showing names that exist on disk.
void TFormScripts::ListViewScriptsEdited(int row, const std::string& newName) {
    QListWidgetItem* item = ListViewScripts->item(row);
    if (item == nullptr)
        return;
    const std::string oldName = item->data(Qt::UserRole).toString().toStdString();
    if (newName == oldName)
        return;
    // Sets caption and remembered name together, for the old name after a failure and the new one
    // after success. If they differed, the next edit would look for the wrong file. The flag stops
    // setText from starting another rename.
    const auto restore = [&](const std::string& caption) {
        m_renaming = true;
        item->setText(QString::fromStdString(caption));
        item->setData(Qt::UserRole, QString::fromStdString(caption));
        m_renaming = false;
    };
    const std::string newPath = script::ScriptPath(newName);
    // A name for which ScriptPath gives no path is handled as a clash too, so it brings up the
    // same message and the old caption.
    bool clash = newPath.empty() || m_database.FileExists(newPath);
    if (!clash) {
        try {
            // Another file may take the name after the test above, so the rename itself must
            // refuse to overwrite; that refusal is the file_exists case below.
            platform::RenameNoReplace(HostPath(script::ScriptPath(oldName)), HostPath(newPath));
        } catch (const std::system_error& error) {
            // A file of the new name that appeared meanwhile is the same clash; any other
            // failure leaves the old name, as the file still has it.
            clash = error.code() == std::errc::file_exists;
            // Other failures put the old name back without a message; the clash message would be
            // wrong for them.
            if (!clash) {
                restore(oldName);
                return;
            }
        } catch (const std::exception&) {
            restore(oldName);
            return;
        }
    }
    if (clash) {
        ui::ShowError("A file by that name already exists");
        restore(oldName);
        return;
    }
    restore(newName);
}

// Does nothing when the name yields no path or the file is gone; a failure to open goes to the
// log.
void TFormScripts::ButtonScriptEditClick() {
    QListWidgetItem* item = ListViewScripts->currentItem();
    if (item == nullptr)
        return;
    const std::string path = script::ScriptPath(item->text().toStdString());
    if (path.empty() || !m_database.FileExists(path))
        return;
    try {
        storage::OpenDocument(HostPath(path));
    } catch (const std::exception& error) {
        LogOpenFailure(path, error);
    }
}

void TFormScripts::ButtonScriptAddClick() {
    // Tries "new_script", then "new_script1", "new_script2" and so on until no such file exists.
    std::string name = "new_script";
    for (int number = 1; m_database.FileExists(script::ScriptPath(name)); ++number)
        name = storage::FormatText("new_script%d", number);
    try {
        // The file is written before the row is added, so a failure leaves no row behind and the
        // rename that may follow has a file to work on.
        std::ofstream out(HostPath(script::ScriptPath(name)), std::ios::binary | std::ios::trunc);
        out << "// New Script\r\n// Lines beginning with double forward slashes are comments\r\n";
        // One test covers opening and writing, because a stream that failed to open stays in its
        // failed state through the output.
        if (!out.flush())
            throw std::runtime_error("cannot write " + script::ScriptPath(name));
    } catch (const std::exception& error) {
        ui::ShowError(error.what());
        return;
    }
    m_renaming = true;
    auto* item = new QListWidgetItem(m_images.Icon(0), QString::fromStdString(name));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(Qt::UserRole, item->text());
    ListViewScripts->addItem(item);
    m_renaming = false;
    // The item is passed by pointer because sorting may have placed it anywhere in the list, not
    // at the end.
    ListViewScripts->setCurrentItem(item);
    // Starts editing the caption at once so the user can replace the made-up name; what is typed
    // comes back through ListViewScriptsEdited.
    if (isVisible())
        ListViewScripts->editItem(item);
}

void TFormScripts::ButtonScriptDeleteClick() {
    if (ListViewScripts->selectedItems().isEmpty())
        return;
    if (ui::MessageDlg("Are you sure you wish to delete the selected scripts?", "Confirm",
                       ui::TMsgDlgType::Confirmation, {ui::mrYes, ui::mrNo}, ui::mrNo) != ui::mrYes)
        return;
    // Goes from the bottom up, since taking a row out shifts those below it. With rows 1 and 3
    // selected, removing 3 first leaves row 1 where it was.
    for (int row = ListViewScripts->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = ListViewScripts->item(row);
        if (!item->isSelected())
            continue;
        const std::string path = script::ScriptPath(item->text().toStdString());
        if (!path.empty())
            m_database.DeleteFile(path);
        // takeItem gives up the list's ownership, so the item has to be deleted here.
        delete ListViewScripts->takeItem(row);
    }
    ListViewScriptsChange();
}

// Reads the current script from its file, so the drawing shows what is saved there. Any failure,
// from reading to drawing, ends in the one message below.
void TFormScripts::ButtonGraphClick() {
    QListWidgetItem* item = ListViewScripts->currentItem();
    if (item == nullptr)
        return;
    try {
        // Prepared as a run prepares them (comment lines dropped, the others trimmed).
        script::ShowScriptGraph(ReadLines(script::ScriptPath(item->text().toStdString())));
    } catch (...) {
        ui::ShowError("Internal Error: Unable to graph this script");
    }
}

void TFormScripts::ButtonScriptExecClick() {
    QListWidgetItem* item = ListViewScripts->currentItem();
    if (item == nullptr)
        return;
    const std::string name = item->text().toStdString();
    const std::string path = script::ScriptPath(name);
    if (path.empty() || !m_database.FileExists(path))
        return;
    script::TRunSettings settings;
    settings.Name = name;
    settings.Trust = script::TScriptTrust::Trusted;
    try {
        script::RunScript(name, nullptr, nullptr, settings);
    } catch (const std::exception& error) {
        // Goes to the log without a dialog. It must be caught here in any case, as Qt does not
        // support exceptions passing out of a slot.
        runtime::LogException(error, "Executing Script " + name);
    }
}

// ---- Automated Scripting -----------------------------------------------------------------------

void TFormScripts::ExtListViewAutoChange() {
    // A row can stay current after it has been deselected, so Properties asks for both, while
    // Delete needs just a selection.
    ButtonAutoProperties->setEnabled(ExtListViewAuto->currentItem() != nullptr &&
                                     !ExtListViewAuto->selectedItems().isEmpty());
    ButtonAutoDelete->setEnabled(!ExtListViewAuto->selectedItems().isEmpty());
}

// Adds a script with default values and opens no editor; the user fills it in through Properties.
void TFormScripts::ButtonAutoAddClick() {
    auto script = std::make_shared<storage::TAutoScript>();
    m_config.WithObjects([&](storage::TConfigObjects& objects) {
        // Works on a copy of the list and puts it back in one assignment. The same shared pointer
        // goes into the configuration and m_autoScripts, so the row can later be matched to its
        // entry.
        auto list = objects.m_AutoScripts;
        list.push_back(script);
        objects.m_AutoScripts = std::move(list);
    });
    m_config.MarkChanged();
    m_autoScripts.push_back(script);
    ExtListViewAuto->addTopLevelItem(new QTreeWidgetItem(ExtListViewAuto));
    ShowAutoScript(static_cast<int>(m_autoScripts.size()) - 1);
    ExtListViewAutoChange();
}

// Takes the selected rows out of the tree and m_autoScripts together, then out of the
// configuration. No confirmation is asked.
void TFormScripts::ButtonAutoDeleteClick() {
    std::vector<std::shared_ptr<storage::TAutoScript>> removed;
    for (int row = ExtListViewAuto->topLevelItemCount() - 1; row >= 0; --row) {
        if (!ExtListViewAuto->topLevelItem(row)->isSelected())
            continue;
        // The pointers are gathered before the entries are erased, as they are what identifies the
        // scripts in the configuration. Working upwards keeps the indexes still to be visited
        // valid.
        removed.push_back(m_autoScripts[static_cast<std::size_t>(row)]);
        m_autoScripts.erase(m_autoScripts.begin() + row);
        delete ExtListViewAuto->takeTopLevelItem(row);
    }
    // With nothing selected the configuration is neither touched nor marked as changed.
    if (removed.empty())
        return;
    m_config.WithObjects([&](storage::TConfigObjects& objects) {
        auto list = objects.m_AutoScripts;
        // Compares pointers, not contents or positions: the configuration's list may have changed
        // since it was copied, and two scripts with equal fields are still different entries.
        std::erase_if(list, [&](const auto& script) {
            return std::find(removed.begin(), removed.end(), script) != removed.end();
        });
        objects.m_AutoScripts = std::move(list);
    });
    m_config.MarkChanged();
    ExtListViewAutoChange();
}

// Edits the current script and returns true when the edit was stored; with no valid row, or when
// the editor declines, it returns false and changes nothing.
bool TFormScripts::ButtonAutoPropertiesClick() {
    QTreeWidgetItem* current = ExtListViewAuto->currentItem();
    if (current == nullptr)
        return false;
    const int row = ExtListViewAuto->indexOfTopLevelItem(current);
    if (row < 0 || row >= static_cast<int>(m_autoScripts.size()))
        return false;
    // The choices come from the rows on the other two pages, scripts first and then plug-ins, each
    // tagged with its kind. Those pages must therefore be loaded before a script is edited.
    std::vector<TScriptName> names;
    for (int i = 0; i < ListViewScripts->count(); ++i)
        names.push_back({ListViewScripts->item(i)->text().toStdString(), TScriptName::kScript});
    for (int i = 0; i < ListViewPlugins->topLevelItemCount(); ++i)
        names.push_back(
            {ListViewPlugins->topLevelItem(i)->text(0).toStdString(), TScriptName::kPlugIn});
    const auto old = m_autoScripts[static_cast<std::size_t>(row)];
    // The editor works on a copy, so giving up leaves the original untouched, and other holders of
    // the old pointer never see a half-finished edit.
    auto edited = std::make_shared<storage::TAutoScript>(*old);
    if (!EditScript(*edited, names))
        return false;
    m_config.WithObjects([&](storage::TConfigObjects& objects) {
        auto list = objects.m_AutoScripts;
        // Looks for the old script by pointer and replaces it where it stands, which keeps its
        // place in the list. If it has been removed meanwhile, the edited one is added at the end.
        const auto at = std::find(list.begin(), list.end(), old);
        if (at != list.end())
            *at = edited;
        else
            list.push_back(edited);
        objects.m_AutoScripts = std::move(list);
    });
    m_config.MarkChanged();
    // The row must now hold the new pointer. With the old one, the next edit would not find its
    // entry in the configuration and would append a second script.
    m_autoScripts[static_cast<std::size_t>(row)] = edited;
    ShowAutoScript(row);
    return true;
}

// ---- Plug-ins ----------------------------------------------------------------------------------

void TFormScripts::ListViewPluginsChange() {
    QTreeWidgetItem* item = ListViewPlugins->currentItem();
    // No current row counts as no flags, which disables both buttons.
    const int flags = item != nullptr ? item->data(0, Qt::UserRole).toInt() : 0;
    ButtonPluginConfigure->setEnabled((flags & kConfigurationFlag) != 0);
    ButtonPluginInformation->setEnabled((flags & kInformationFlag) != 0);
}

// Opens the link stored under the given value name of the current plug-in. It is read from the
// registry at each click, so a change made since the list was loaded takes effect.
void TFormScripts::OpenPlugInLink(const char* valueName) {
    QTreeWidgetItem* item = ListViewPlugins->currentItem();
    if (item == nullptr)
        return;
    platform::TRegistry key(m_registry, platform::HKEY_LOCAL_MACHINE);
    // The first column holds the subkey's name as ListPlugIns read it, so its text leads back to
    // the same key.
    if (!key.OpenKeyReadOnly(std::string(script::kPlugInsKey) + "\\" + item->text(0).toStdString()))
        return;
    const std::optional<std::string> link = key.QueryString(valueName);
    if (!link || link->empty())
        return;
    // The first blank divides file from parameters: "setup.exe /a /b" gives "setup.exe" and "/a
    // /b". Without a blank the whole link is the file and the parameters are empty.
    const auto blank = link->find(' ');
    const std::string file = link->substr(0, blank);
    const std::string parameters = blank == std::string::npos ? "" : link->substr(blank + 1);
    try {
        storage::ShellOpenFile(file, parameters);
    } catch (const std::exception& error) {
        LogOpenFailure(file, error);
    }
}

void TFormScripts::ButtonPluginConfigureClick() {
    OpenPlugInLink("ConfigurationLink");
}

void TFormScripts::ButtonPluginInformationClick() {
    OpenPlugInLink("InformationLink");
}

// Shows the window modally over the running server's configuration and message database. False
// means that one of them was not there and nothing was shown; true says that the window ran,
// whichever way it was closed.
bool ShowScriptsAndTemplates() {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (config == nullptr || database == nullptr)
        return false;
    TFormScripts form(*config, *database);
    form.Execute();
    return true;
}

} // namespace vorlix::console
