// scriptsmgr.h - "Scripts and Templates": the administrator's one window for the template files
// and their per-object sub-classes, the script files, the automatic scripts of the
// configuration and the plug-ins registered in the registry, on four pages.
//
// The automatic-script list is read by the threads that trigger scripts (they walk a snapshot
// of it): every change here replaces entries of the list under the configuration lock, and an
// edit puts an edited copy in place of the script, so a running trigger sees the old script or
// the new one whole. Every change marks the configuration changed. Main thread only.
#pragma once

#include "console/pautoscript.h"
#include "platform/ui/imagelist.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace vorlix::platform {
class TRegistryStore;
} // namespace vorlix::platform
namespace vorlix::storage {
class TAFSDatabase;
class TAutoScript;
class TConfig;
} // namespace vorlix::storage

namespace vorlix::console {

class TVirtualListView;

// One row of the Templates page.
struct TTemplateItem {
    std::string FileName; // without ".tpl": "weekly" or "weekly~list1"
    std::string Template; // before the first "~"
    std::string Object;   // after the last "~"; empty for a plain template
    std::string Description;
    std::string ClassType;
    unsigned RowState = 0;
    int Image = 0; // 0 template, 1 mailbox, 2 list, 3 archive, 4 mail group, 5 POP3 account
    int PropertyCount = 0;
    bool IsSubclass() const { return !Object.empty(); }
};

// Description and image of a sub-class's object by the template's class type; empty and 0 when
// the object is not found.
void DescribeSubclassObject(storage::TConfig& config, TTemplateItem& item);

// The automatic-script row: description, script, trigger word, trigger detail, last execution.
std::vector<std::string> AutoScriptRowTexts(const storage::TAutoScript& script);

class TFormScripts : public QDialog {
public:
    static constexpr int kHelpContext = 30300;
    // registry: null for the process's.
    TFormScripts(storage::TConfig& config, storage::TAFSDatabase& database,
                 std::shared_ptr<platform::TRegistryStore> registry = nullptr,
                 QWidget* parent = nullptr);
    ~TFormScripts() override;
    // LoadLists, then the modal run.
    int Execute();
    void LoadLists();

    // The Templates page.
    const std::vector<TTemplateItem>& TemplateItems() const { return m_templates; }
    int CurrentTemplateRow() const;
    void ExtListViewTemplatesChange();
    void ButtonSubclassClick();
    void ButtonTemplateEditClick();
    void ButtonTemplatePropsClick();
    // The Scripts page.
    void ListViewScriptsChange();
    void ListViewScriptsEdited(int row, const std::string& newName);
    void ButtonScriptEditClick();
    void ButtonScriptAddClick();
    void ButtonScriptDeleteClick();
    void ButtonGraphClick();
    void ButtonScriptExecClick();
    // The Automated Scripting page.
    void ExtListViewAutoChange();
    void ButtonAutoAddClick();
    void ButtonAutoDeleteClick();
    // True when the dialog's OK replaced the script.
    bool ButtonAutoPropertiesClick();
    // The Plug-ins page.
    void ListViewPluginsChange();
    void ButtonPluginConfigureClick();
    void ButtonPluginInformationClick();
    // What opens the automatic-script dialog (tests replace it).
    std::function<bool(storage::TAutoScript&, const std::vector<TScriptName>&)> EditScript;

    QTabWidget* PageControl = nullptr;
    TVirtualListView* ExtListViewTemplates = nullptr;
    QPushButton* ButtonSubclass = nullptr;
    QPushButton* ButtonTemplateEdit = nullptr;
    QPushButton* ButtonTemplateProps = nullptr;
    QListWidget* ListViewScripts = nullptr;
    QPushButton* ButtonScriptEdit = nullptr;
    QPushButton* ButtonScriptAdd = nullptr;
    QPushButton* ButtonScriptDelete = nullptr;
    QPushButton* ButtonGraph = nullptr;
    QPushButton* ButtonScriptExec = nullptr;
    QPushButton* ButtonInstall = nullptr;
    QPushButton* ButtonDistribute = nullptr;
    QTreeWidget* ExtListViewAuto = nullptr;
    QPushButton* ButtonAutoAdd = nullptr;
    QPushButton* ButtonAutoDelete = nullptr;
    QPushButton* ButtonAutoProperties = nullptr;
    QTreeWidget* ListViewPlugins = nullptr;
    QPushButton* ButtonPluginConfigure = nullptr;
    QPushButton* ButtonPluginInformation = nullptr;
    QPushButton* ButtonDone = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonHelp = nullptr;

private:
    void LoadTemplates();
    void LoadScripts();
    void LoadAutoScripts();
    void ListPlugIns();
    void ShowAutoScript(int row);
    void OpenPlugInLink(const char* valueName);
    std::string HostPath(const std::string& path) const;
    std::vector<std::string> ReadLines(const std::string& path) const;

    storage::TConfig& m_config;
    storage::TAFSDatabase& m_database;
    std::shared_ptr<platform::TRegistryStore> m_registry;
    std::vector<TTemplateItem> m_templates;
    // The script of each row of the Automated Scripting page.
    std::vector<std::shared_ptr<storage::TAutoScript>> m_autoScripts;
    platform::ui::TImageList m_images{16, 16};
    bool m_renaming = false;
};

// Opens the window on the process's configuration and database; true when it was shown.
bool ShowScriptsAndTemplates();

} // namespace vorlix::console
