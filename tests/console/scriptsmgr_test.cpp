// scriptsmgr_test.cpp - the scripts and templates manager and the automatic-script and
// scheduled-event dialogs on a fixture database: templates with sub-classes (one whose object
// is gone), scripts, automatic scripts and plug-ins in the registry. Sub-classes are listed
// under their templates and deleted with their property sections; new scripts are numbered;
// a rename onto an existing script is refused; plug-ins without their file are hidden; the
// dialogs store only what their choices say and Cancel keeps the schedules; scripts made in the
// dialog survive a save and reload and are read back from the export by Python; and a thread
// triggering the automatic scripts while the manager adds, edits and deletes them sees whole
// scripts only.
#include "console/pautoscript.h"
#include "console/scriptsmgr.h"
#include "console/virtuallist.h"

#include "platform/registry.h"
#include "script/deftemplates.h"
#include "script/scriptfiles.h"
#include "script/templateprops.h"
#include "storage/afs.h"
#include "storage/autoscript.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "tests/support/qtfixture.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlix::console {
namespace {

namespace ui = platform::ui;
using storage::TAutoScript;
using storage::TScheduleEvent;

// Builds the whole database in the constructor, so each test starts from its own fresh set of
// templates, scripts, plug-ins and one mailing list. Tests drive the forms by calling their click
// methods directly. Answers to questions are queued with ScriptNextAnswer before the click that
// asks them, and the question text is read back through Asked().
class ScriptsManager : public testing::QtTest {
protected:
    ScriptsManager() {
        Config();
        m_store = std::make_unique<storage::TAFSDatabase>(Database().Path());
        // Constructor checks use EXPECT, because the ASSERT macros return from the function they
        // stand in and do not compile in a constructor.
        EXPECT_GT(script::CreateDefaultTemplates(*m_store, {}), 0);
        // The description set here is what the row of list_welcome~list1 must show, since that
        // sub-class has none of its own in props.ini.
        auto list = std::make_shared<storage::TConfigMailslot>("list1");
        list->m_ObjectType = storage::TConfigMailslot::kMailingList;
        list->m_Description = "Walkers";
        EXPECT_TRUE(Config().AddMailslot(list));
        Database().Write("templates\\list_welcome~list1.tpl", "Walkers' welcome\r\n");
        // No object called "gone" is ever added, which makes this the sub-class whose owner no
        // longer exists.
        Database().Write("templates\\list_welcome~gone.tpl", "Nobody's welcome\r\n");
        {
            // Gives the orphan a property section of its own, so a test can tell whether deleting
            // the sub-class also removes the section. Save() writes it before any form reads the
            // file.
            script::TTemplateProperties props(Database().File("templates\\props.ini"));
            props.SetDescription("list_welcome~gone", "left over");
            props.Save();
        }
        Database().Write("scripts\\backup.vqs", "// backup\r\n1+1\r\n");
        Database().Write("scripts\\cleanup.vqs", "// cleanup\r\n2\r\n");
        // One file serves both as a script and as the target of two plug-ins. It therefore counts
        // once among the three scripts and does not stop "Reporter" and "Plain" from being listed.
        Database().Write("scripts\\plugged.vqs", "3\r\n");
        AddPlugIn("Reporter", "scripts\\plugged.vqs", "Weekly reports",
                  "xdg-open http://localhost/info", "");
        AddPlugIn("Plain", "scripts\\plugged.vqs", "", "", "");
        // Its script file is never written, so of the three registry entries only two may appear
        // in the manager.
        AddPlugIn("Missing", "scripts\\nothere.vqs", "Gone", "x", "y");
    }
    void AddPlugIn(const std::string& name, const std::string& path, const std::string& description,
                   const std::string& information, const std::string& configuration) {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        // A failed ASSERT leaves only this helper. The constructor carries on and the test runs
        // without this plug-in's values.
        ASSERT_TRUE(registry.OpenKey(std::string(script::kPlugInsKey) + "\\" + name, true));
        registry.WriteString("ScriptPath", path);
        // Empty arguments leave the value out of the registry altogether, so "Plain" exercises
        // missing values and not empty ones.
        if (!description.empty())
            registry.WriteString("Description", description);
        if (!information.empty())
            registry.WriteString("InformationLink", information);
        if (!configuration.empty())
            registry.WriteString("ConfigurationLink", configuration);
    }
    // Returns the index in TemplateItems(), which the tests also use as the row number of the list
    // view, or -1 when no item has that file name.
    int TemplateRow(const TFormScripts& form, const std::string& fileName) {
        const auto& items = form.TemplateItems();
        for (std::size_t row = 0; row < items.size(); ++row)
            if (items[row].FileName == fileName)
                return static_cast<int>(row);
        return -1;
    }
    // Keeps the order of the list widget, so comparing the result with a literal vector checks the
    // sorting as well as the names.
    std::vector<std::string> ScriptCaptions(const TFormScripts& form) {
        std::vector<std::string> captions;
        for (int i = 0; i < form.ListViewScripts->count(); ++i)
            captions.push_back(form.ListViewScripts->item(i)->text().toStdString());
        return captions;
    }
    // The lambda returns the vector by value, so the caller gets a snapshot of the list taken
    // inside WithObjects. The TAutoScript objects are still shared with the configuration through
    // their pointers.
    std::vector<std::shared_ptr<TAutoScript>> AutoScripts() {
        return Config().WithObjects(
            [](const storage::TConfigObjects& objects) { return objects.m_AutoScripts; });
    }

    // Each form is given a reference to this store. The forms are locals of the test bodies, so
    // they are destroyed before the fixture releases it.
    std::unique_ptr<storage::TAFSDatabase> m_store;
};

TEST_F(ScriptsManager, SubclassesAreListedUnderTheirTemplateAndDeletedWithTheirSections) {
    TFormScripts form(Config(), *m_store);
    form.LoadLists();
    EXPECT_EQ(form.windowTitle().toStdString(), "Scripts and Templates");
    // isVisibleTo asks whether the button would show if the form were shown. Plain isVisible would
    // be false for every child here, since the form has not been shown.
    EXPECT_FALSE(form.ButtonCancel->isVisibleTo(&form));

    const int plain = TemplateRow(form, "list_welcome");
    const int gone = TemplateRow(form, "list_welcome~gone");
    const int own = TemplateRow(form, "list_welcome~list1");
    ASSERT_GE(plain, 0);
    // Sub-classes follow their template directly and in name order: with list_welcome at row n,
    // "gone" is n + 1 and "list1" is n + 2.
    EXPECT_EQ(gone, plain + 1);
    EXPECT_EQ(own, plain + 2);
    const TTemplateItem& ownItem = form.TemplateItems()[static_cast<std::size_t>(own)];
    EXPECT_EQ(ownItem.Description, "Walkers");
    EXPECT_EQ(ownItem.Image, 2);
    EXPECT_EQ(ownItem.ClassType, "LIST");
    const TTemplateItem& goneItem = form.TemplateItems()[static_cast<std::size_t>(gone)];
    // The orphan's row stays without a description although props.ini holds "left over" for it.
    EXPECT_EQ(goneItem.Description, "");
    EXPECT_EQ(goneItem.Image, 0);
    // The cell shows only the part after the tilde, indented one level, while the item itself
    // keeps the full file name.
    const TODItemInfo info = form.ExtListViewTemplates->GetItemInfo(gone, 0, imText | imIndent);
    EXPECT_EQ(info.Text, "gone");
    EXPECT_EQ(info.Indent, 1);
    EXPECT_EQ(form.ExtListViewTemplates->GetItemInfo(plain, 0, imText).Text, "list_welcome");

    // A plain template with a class can be sub-classed; one without cannot.
    form.ExtListViewTemplates->SetFocusedRow(plain);
    form.ExtListViewTemplatesChange();
    EXPECT_EQ(form.ButtonSubclass->text().toStdString(), "&Sub-Class");
    EXPECT_TRUE(form.ButtonSubclass->isEnabled());
    form.ExtListViewTemplates->SetFocusedRow(TemplateRow(form, "bounce"));
    form.ExtListViewTemplatesChange();
    EXPECT_FALSE(form.ButtonSubclass->isEnabled());

    // The sub-class of the object that is gone offers its deletion.
    form.ExtListViewTemplates->SetFocusedRow(gone);
    form.ExtListViewTemplatesChange();
    EXPECT_EQ(form.ButtonSubclass->text().toStdString(), "Delete");
    EXPECT_TRUE(form.ButtonSubclass->isEnabled());
    // Answering No must leave the file, the row and the focus alone, because the second click
    // below relies on the same row still being focused.
    ui::ScriptNextAnswer(ui::mrNo);
    form.ButtonSubclassClick();
    EXPECT_TRUE(Database().Exists("templates\\list_welcome~gone.tpl"));
    ui::ScriptNextAnswer(ui::mrYes);
    form.ButtonSubclassClick();
    EXPECT_EQ(Asked().back().text, "Are you sure you wish to delete this sub-class?");
    EXPECT_FALSE(Database().Exists("templates\\list_welcome~gone.tpl"));
    EXPECT_EQ(TemplateRow(form, "list_welcome~gone"), -1);
    // Opened only after the deletion, so it reads the file as the manager left it. With its own
    // section gone, the sub-class resolves to the section of list_welcome and takes its
    // description from there.
    script::TTemplateProperties props(Database().File("templates\\props.ini"));
    EXPECT_EQ(props.SectionOf("list_welcome~gone"), "list_welcome");
    EXPECT_EQ(props.Description("list_welcome"), props.Description("list_welcome~gone"));
    // Reloading shows every script and plug-in once.
    EXPECT_EQ(ScriptCaptions(form).size(), 3u);
    EXPECT_EQ(form.ListViewPlugins->topLevelItemCount(), 2);
    testing::SaveScreenshot(form);
}

TEST_F(ScriptsManager, ScriptsAreNumberedRenamedWithoutReplacingAndDeleted) {
    TFormScripts form(Config(), *m_store);
    form.LoadLists();
    form.ButtonScriptAddClick();
    form.ButtonScriptAddClick();
    // The first add takes "new_script" and the second finds that name in use and becomes
    // "new_script1". Both are sorted in among the existing scripts.
    EXPECT_EQ(ScriptCaptions(form), (std::vector<std::string>{"backup", "cleanup", "new_script",
                                                              "new_script1", "plugged"}));
    EXPECT_EQ(Database().Read("scripts\\new_script1.vqs"),
              "// New Script\r\n// Lines beginning with double forward slashes are comments\r\n");

    // Renaming onto an existing script: the error, and the old name kept.
    QListWidgetItem* item = form.ListViewScripts->findItems("new_script", Qt::MatchExactly)[0];
    ui::ScriptNextAnswer(ui::mrOk);
    // setText emits the same itemChanged signal as an edit made in the list, so the rename, the
    // error and the restoring of the old caption all happen before it returns. The answer must be
    // queued beforehand.
    item->setText("backup");
    EXPECT_EQ(Asked().back().text, "A file by that name already exists");
    EXPECT_EQ(item->text().toStdString(), "new_script");
    EXPECT_EQ(Database().Read("scripts\\backup.vqs"), "// backup\r\n1+1\r\n");
    // A free name renames the file.
    item->setText("nightly");
    EXPECT_EQ(item->text().toStdString(), "nightly");
    EXPECT_TRUE(Database().Exists("scripts\\nightly.vqs"));
    EXPECT_FALSE(Database().Exists("scripts\\new_script.vqs"));

    // Deleting asks once and removes every selected file.
    form.ListViewScripts->clearSelection();
    for (const char* name : {"nightly", "new_script1"})
        form.ListViewScripts->findItems(name, Qt::MatchExactly)[0]->setSelected(true);
    ui::ScriptNextAnswer(ui::mrYes);
    form.ButtonScriptDeleteClick();
    EXPECT_EQ(Asked().back().text, "Are you sure you wish to delete the selected scripts?");
    EXPECT_EQ(ScriptCaptions(form), (std::vector<std::string>{"backup", "cleanup", "plugged"}));
    EXPECT_FALSE(Database().Exists("scripts\\nightly.vqs"));
    EXPECT_FALSE(Database().Exists("scripts\\new_script1.vqs"));

    // Graphing a script that can no longer be read reports it.
    Database().Write("scripts\\broken.vqs", "1\r\n");
    form.LoadLists();
    ASSERT_TRUE(m_store->DeleteFile("scripts\\broken.vqs"));
    form.ListViewScripts->setCurrentItem(
        form.ListViewScripts->findItems("broken", Qt::MatchExactly)[0]);
    ui::ScriptNextAnswer(ui::mrOk);
    form.ButtonGraphClick();
    EXPECT_EQ(Asked().back().text, "Internal Error: Unable to graph this script");
}

TEST_F(ScriptsManager, PlugInsWithoutTheirFileAreHiddenAndLinksEnableTheButtons) {
    TFormScripts form(Config(), *m_store);
    form.LoadLists();
    ASSERT_EQ(form.ListViewPlugins->topLevelItemCount(), 2);
    // Rows are looked up by name, so the test does not depend on the order in which the plug-ins
    // are listed.
    std::map<std::string, QTreeWidgetItem*> rows;
    for (int i = 0; i < 2; ++i)
        rows[form.ListViewPlugins->topLevelItem(i)->text(0).toStdString()] =
            form.ListViewPlugins->topLevelItem(i);
    ASSERT_TRUE(rows.contains("Reporter"));
    ASSERT_TRUE(rows.contains("Plain"));
    EXPECT_EQ(rows["Reporter"]->text(1).toStdString(), "Weekly reports");
    form.ListViewPlugins->setCurrentItem(rows["Reporter"]);
    // Each button follows its own registry value: "Reporter" has an information link but no
    // configuration link, and "Plain" has neither.
    EXPECT_TRUE(form.ButtonPluginInformation->isEnabled());
    EXPECT_FALSE(form.ButtonPluginConfigure->isEnabled());
    form.ListViewPlugins->setCurrentItem(rows["Plain"]);
    EXPECT_FALSE(form.ButtonPluginInformation->isEnabled());
    EXPECT_FALSE(form.ButtonPluginConfigure->isEnabled());
}

TEST_F(ScriptsManager, AutomaticScriptsChangeTheConfigurationsListAtOnce) {
    TFormScripts form(Config(), *m_store);
    form.LoadLists();
    // New scripts are appended, so the first one added has index `before` both in the
    // configuration's list and in the tree. The rest of the test relies on the two indexes
    // agreeing.
    const std::size_t before = AutoScripts().size();
    form.ButtonAutoAddClick();
    form.ButtonAutoAddClick();
    ASSERT_EQ(AutoScripts().size(), before + 2);
    EXPECT_EQ(form.ExtListViewAuto->topLevelItem(static_cast<int>(before))->text(0).toStdString(),
              "New Event");
    EXPECT_EQ(form.ExtListViewAuto->topLevelItem(static_cast<int>(before))->text(2).toStdString(),
              "Message");

    // Properties: the names of scripts and plug-ins offered, an edited copy put in place.
    std::vector<TScriptName> offered;
    // Stands in for the modal dialog: it receives the script to edit and the names on offer, and
    // returning true accepts the changes.
    form.EditScript = [&](TAutoScript& script, const std::vector<TScriptName>& names) {
        offered = names;
        script.m_Description = "Nightly";
        script.m_Script = "backup";
        script.m_TriggerKind = TAutoScript::kOnSchedule;
        TScheduleEvent event;
        event.m_Event = TScheduleEvent::kDaily;
        event.m_Hour = 2;
        script.m_Schedules = {event};
        return true;
    };
    // Holds the object from before the edit. Its description must stay "New Event" while the list
    // shows "Nightly", which proves that the manager edits a copy and swaps the pointer. A trigger
    // still running the old script is thus not disturbed.
    const auto original = AutoScripts()[before];
    form.ExtListViewAuto->setCurrentItem(
        form.ExtListViewAuto->topLevelItem(static_cast<int>(before)));
    EXPECT_TRUE(form.ButtonAutoPropertiesClick());
    // Three scripts (backup, cleanup, plugged) and the two plug-ins whose file exists.
    EXPECT_EQ(offered.size(), 5u);
    EXPECT_EQ(original->m_Description, "New Event");
    EXPECT_EQ(AutoScripts()[before]->m_Description, "Nightly");
    QTreeWidgetItem* row = form.ExtListViewAuto->topLevelItem(static_cast<int>(before));
    EXPECT_EQ(row->text(2).toStdString(), "Schedule");
    EXPECT_EQ(row->text(3).toStdString(), AutoScripts()[before]->m_Schedules[0].GetDescription());

    // Deleting asks nothing.
    form.ExtListViewAuto->clearSelection();
    form.ExtListViewAuto->topLevelItem(static_cast<int>(before))->setSelected(true);
    form.ExtListViewAuto->topLevelItem(static_cast<int>(before) + 1)->setSelected(true);
    // The number of questions is compared before and after, because earlier steps may have asked
    // some.
    const auto asked = Asked().size();
    form.ButtonAutoDeleteClick();
    EXPECT_EQ(Asked().size(), asked);
    EXPECT_EQ(AutoScripts().size(), before);
    EXPECT_EQ(form.ExtListViewAuto->topLevelItemCount(), static_cast<int>(before));
}

TEST_F(ScriptsManager, TriggersRunWhileTheManagerChangesTheScripts) {
    TFormScripts form(Config(), *m_store);
    form.LoadLists();
    // Changes strings and grows a vector, the kinds of member that another thread could catch
    // half-written if the script in the list were edited directly.
    form.EditScript = [](TAutoScript& script, const std::vector<TScriptName>&) {
        script.m_Description += "+";
        script.m_Filter = "(Any) Subject = x";
        script.m_EnableFilter = true;
        script.m_TriggerKind = TAutoScript::kOnSchedule;
        script.m_Schedules.emplace_back();
        return true;
    };
    std::atomic<bool> stop{false};
    // Only the configuration is used on this thread; the form and its widgets stay on the test's
    // own thread, as Qt requires.
    std::thread trigger([&] {
        while (!stop)
            Config().RunAutoScripts(storage::kAutoScriptConnected, nullptr);
    });
    // The loop holds no ASSERT: an early return would destroy a thread that is still joinable,
    // which ends the program.
    for (int round = 0; round < 30; ++round) {
        form.ButtonAutoAddClick();
        const int last = form.ExtListViewAuto->topLevelItemCount() - 1;
        form.ExtListViewAuto->setCurrentItem(form.ExtListViewAuto->topLevelItem(last));
        form.ButtonAutoPropertiesClick();
        if (round % 2 == 0) {
            form.ExtListViewAuto->clearSelection();
            form.ExtListViewAuto->topLevelItem(last)->setSelected(true);
            form.ButtonAutoDeleteClick();
        }
    }
    // The flag is set before the join, or the join would wait for ever.
    stop = true;
    trigger.join();
    // Each of the 30 rounds adds one script and the 15 even rounds delete it again, so 15 remain.
    // This counts on the configuration starting with no automatic scripts.
    EXPECT_EQ(AutoScripts().size(), 15u);
}

// ---- the dialogs ------------------------------------------------------------------------------

TEST_F(ScriptsManager, ScheduleDialogStoresOnlyTheChosenKindsFields) {
    TScheduleEvent daily;
    daily.m_Event = TScheduleEvent::kDaily;
    daily.m_Hour = 7;
    daily.m_Minute = 30;
    {
        // The dialog works on the event it is given, and the results are checked after the block,
        // once ApplySettings has run and the form is gone.
        TFormPropertiesSchedule form(daily);
        form.LoadSettings();
        EXPECT_EQ(form.windowTitle().toStdString(), "Scheduled Event Properties");
        // The panel index follows the combo box: a daily event opens panel 2, and choosing entry 1
        // switches to panel 1.
        EXPECT_EQ(form.Panels->currentIndex(), 2);
        form.ComboEvent->setCurrentIndex(1); // Hourly
        EXPECT_EQ(form.Panels->currentIndex(), 1);
        form.SpinHourlyMinute->setValue(15);
        form.ApplySettings();
    }
    EXPECT_EQ(daily.m_Event, TScheduleEvent::kHourly);
    // The hour keeps its daily value of 7, because an hourly event stores only its minute.
    EXPECT_EQ(daily.m_Hour, 7);
    EXPECT_EQ(daily.m_Minute, 15);

    TScheduleEvent weekly;
    {
        TFormPropertiesSchedule form(weekly);
        form.LoadSettings();
        form.ComboEvent->setCurrentIndex(3);
        form.CheckDays[1]->setChecked(true);
        form.CheckDays[5]->setChecked(true);
        form.ApplySettings();
    }
    // Each checked day sets the bit of its index: CheckDays[1] gives 2 and CheckDays[5] gives 32,
    // together 34.
    EXPECT_EQ(weekly.m_DaysOfWeek, 34);

    TScheduleEvent once;
    once.m_Year = 2030;
    once.m_Month = 3;
    once.m_Day = 31;
    {
        TFormPropertiesSchedule form(once);
        form.LoadSettings();
        EXPECT_EQ(form.Calendar->selectedDate(), QDate(2030, 3, 31));
        // 31 March 2030 becomes 28 February 2030, because the day is cut to the length of the new
        // month.
        form.ComboOnceMonth->setCurrentIndex(1); // February: the day follows the month's end
        form.SpinYear->setValue(2032);           // the year box changed last
        // The day stays at 28 although February 2032 has 29 days, since it was already cut under
        // 2030. Changing the year before the month would exercise a different cut.
        EXPECT_EQ(form.Calendar->selectedDate(), QDate(2032, 2, 28));
        form.ApplySettings();
        testing::SaveScreenshot(form);
    }
    EXPECT_EQ(once.m_Year, 2032);
    EXPECT_EQ(once.m_Month, 2);
    EXPECT_EQ(once.m_Day, 28);
}

TEST_F(ScriptsManager, AutoScriptDialogFollowsTheTriggerAndCancelKeepsTheSchedules) {
    TAutoScript script;
    script.m_Filter = "(Any) From = boss";
    script.m_EnableFilter = true;
    script.m_Schedules.resize(2);
    script.m_Schedules[0].m_Event = TScheduleEvent::kDaily;
    // "Reporter" stands between the two scripts here, yet the combo box lists "cleanup" second, so
    // a combo index is not an index into this vector.
    const std::vector<TScriptName> names{{"backup", 0}, {"Reporter", 1}, {"cleanup", 0}};
    {
        TFormPropertiesAutoScript form(script, names);
        form.LoadSettings();
        EXPECT_EQ(form.windowTitle().toStdString(), "Automated Script");
        EXPECT_EQ(form.ComboScript->itemText(0).toStdString(), "backup");
        EXPECT_EQ(form.ComboScript->itemText(1).toStdString(), "cleanup");
        EXPECT_EQ(form.ListSchedules->count(), 2);
        // Tabs are found by their page widget. Hiding a tab keeps its index, so both numbers stay
        // valid while the trigger changes.
        const int message = form.PageControl->indexOf(form.TabMessage);
        const int schedule = form.PageControl->indexOf(form.TabSchedule);
        EXPECT_TRUE(form.PageControl->isTabVisible(message));
        EXPECT_FALSE(form.PageControl->isTabVisible(schedule));
        EXPECT_TRUE(form.ButtonFilter->isEnabled());
        form.CheckModify->setChecked(true);
        EXPECT_FALSE(form.CheckHandoff->isEnabled());
        form.ComboTrigger->setCurrentIndex(2); // Dialup Connected
        EXPECT_FALSE(form.PageControl->isTabVisible(message));
        EXPECT_FALSE(form.PageControl->isTabVisible(schedule));
        form.ApplySettings();
    }
    EXPECT_EQ(script.m_TriggerKind, TAutoScript::kOnConnect);
    EXPECT_FALSE(script.m_Asynchronous);
    // The filter and both schedules survive although neither page applies to the chosen trigger,
    // so switching back later loses nothing.
    EXPECT_EQ(script.m_Filter, "(Any) From = boss");
    EXPECT_EQ(script.m_Schedules.size(), 2u);

    // Rows added and deleted, then Cancel: the schedules as they were.
    script.m_TriggerKind = TAutoScript::kOnSchedule;
    {
        TFormPropertiesAutoScript form(script, names);
        form.LoadSettings();
        EXPECT_TRUE(form.PageControl->isTabVisible(form.PageControl->indexOf(form.TabSchedule)));
        // The new row is the third, hence index 2 below. Deleting the first two leaves one row in
        // the dialog.
        form.ButtonScheduleAddClick();
        EXPECT_EQ(form.ListSchedules->item(2)->text().toStdString(), "New Schedule");
        form.ListSchedules->item(0)->setSelected(true);
        form.ListSchedules->item(1)->setSelected(true);
        form.ButtonScheduleDeleteClick();
        EXPECT_EQ(form.ListSchedules->count(), 1);
        testing::SaveScreenshot(form);
    }
    // ApplySettings was never called, which is what Cancel amounts to here. The dialog changes its
    // own copy of the schedules, so the script still has both.
    EXPECT_EQ(script.m_Schedules.size(), 2u);
    EXPECT_EQ(script.m_Schedules[0].m_Event, TScheduleEvent::kDaily);

    // Without schedules "Next:" is empty.
    TAutoScript bare;
    TFormPropertiesAutoScript form(bare, names);
    form.LoadSettings();
    EXPECT_EQ(form.LabelNext->text().toStdString(), "");
}

// Ctrl+Tab walks the pages the trigger shows, never a hidden one.
TEST_F(ScriptsManager, CtrlTabSkipsTheTriggersHiddenPages) {
    const std::vector<TScriptName> names{{"backup", 0}};
    // One trigger and the pages expected after each key press. The starting page is not part of
    // the walk.
    struct TCase {
        int trigger;
        std::vector<const char*> walk; // the pages Ctrl+Tab reaches, from the first
    };
    // With two visible pages the key alternates between them. With only the script page visible it
    // must come back to that page and not stop on a hidden one.
    const TCase cases[] = {
        {TAutoScript::kOnMessage, {"TabSheetMessage", "TabSheetScript", "TabSheetMessage"}},
        {TAutoScript::kOnSchedule, {"TabSheetSchedule", "TabSheetScript", "TabSheetSchedule"}},
        {TAutoScript::kOnConnect, {"TabSheetScript", "TabSheetScript"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.trigger);
        TAutoScript script;
        script.m_TriggerKind = c.trigger;
        TFormPropertiesAutoScript form(script, names);
        form.LoadSettings();
        // The form has to be shown and active, or the page control could not take the keyboard
        // focus.
        ASSERT_TRUE(ShowActive(form));
        // The script page is visible for all three triggers, so each walk can start from it.
        form.PageControl->setCurrentWidget(form.TabScript);
        form.PageControl->setFocus();
        for (const char* page : c.walk) {
            QTest::keyClick(form.PageControl, Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_EQ(form.PageControl->currentWidget()->objectName().toStdString(), page);
        }
    }
}

TEST_F(ScriptsManager, ScriptsMadeInTheDialogSurviveSaveReloadAndExport) {
    // Both scripts are filled in before they join the configuration, so the dialogs can edit them
    // directly without holding up other readers.
    auto script = std::make_shared<TAutoScript>();
    const std::vector<TScriptName> names{{"backup", 0}};
    {
        TFormPropertiesAutoScript form(*script, names);
        form.LoadSettings();
        form.EditDescription->setText("Weekly backup");
        form.ComboScript->setCurrentIndex(0);
        form.ComboTrigger->setCurrentIndex(1);
        // Replaces the event dialog and must be set before ButtonSchedulePropertiesClick, which
        // edits the current row through it.
        form.EditEvent = [](TScheduleEvent& event) {
            event.m_Event = TScheduleEvent::kWeekly;
            event.m_DaysOfWeek = 34;
            event.m_Hour = 23;
            event.m_Minute = 5;
            return true;
        };
        form.ButtonScheduleAddClick();
        form.ListSchedules->setCurrentRow(0);
        EXPECT_TRUE(form.ButtonSchedulePropertiesClick());
        // The next run is shown as soon as the event is edited, before anything is stored in the
        // script.
        EXPECT_FALSE(form.LabelNext->text().isEmpty());
        form.ApplySettings();
    }
    auto filtered = std::make_shared<TAutoScript>();
    {
        TFormPropertiesAutoScript form(*filtered, names);
        form.LoadSettings();
        form.RadioFiltered->setChecked(true);
        form.EditFilter->setText("(All) Subject = report");
        form.ComboDuring->setCurrentIndex(3);
        form.ApplySettings();
    }
    // Replaces the whole list, so the reloaded configuration must hold exactly these two scripts
    // in this order.
    Config().WithObjects([&](storage::TConfigObjects& objects) {
        objects.m_AutoScripts = {script, filtered};
    });
    ASSERT_TRUE(Config().Save(true));
    {
        // A second configuration on the same path has to read the saved data, so none of the
        // values checked here can come from the first one's memory.
        storage::TConfig again(Database().Path(), testsupport::QuietEnvironment());
        const auto loaded = again.WithObjects(
            [](const storage::TConfigObjects& objects) { return objects.m_AutoScripts; });
        ASSERT_EQ(loaded.size(), 2u);
        EXPECT_EQ(loaded[0]->m_Description, "Weekly backup");
        EXPECT_EQ(loaded[0]->m_TriggerKind, TAutoScript::kOnSchedule);
        ASSERT_EQ(loaded[0]->m_Schedules.size(), 1u);
        EXPECT_EQ(loaded[0]->m_Schedules[0].m_DaysOfWeek, 34);
        EXPECT_EQ(loaded[1]->m_Filter, "(All) Subject = report");
        EXPECT_TRUE(loaded[1]->m_EnableFilter);
        EXPECT_EQ(loaded[1]->m_ExecWhen, 3);
    }

    const std::string ini = Database().File("export.ini");
    Config().ExportToINIFile(ini);
    // Where Python is missing, only the export check is skipped; the save and reload checks above
    // have already run.
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    const std::string out = Database().File("export.txt");
    // The options make Python take the file as written: no interpolation of percent signs,
    // repeated sections allowed, key case kept, and latin-1, which can decode any byte. The script
    // uses only single quotes because the shell receives it in double quotes; the two paths are in
    // single quotes and so must not contain one.
    const std::string command = "python3 -c \"import configparser,sys\n"
                                "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
                                "c.optionxform=str\n"
                                "c.read(sys.argv[1],encoding='latin-1')\n"
                                "for s in c.sections():\n"
                                "  for k in ('TriggerKind','DaysOfWeek','Filter','Description'):\n"
                                "    if k in c[s]: print(k+'='+c[s][k])\n\" '" +
                                ini + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    const std::string lines = text.str();
    // The Python loop prints keys in a fixed order, with DaysOfWeek and Filter between these two.
    // The adjacent lines therefore also show that the unfiltered script's section has no Filter
    // key and that its schedule's days are exported in a section of their own.
    EXPECT_NE(lines.find("TriggerKind=1\nDescription=Weekly backup\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("DaysOfWeek=34"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Filter=(All) Subject = report"), std::string::npos) << lines;
}

} // namespace
} // namespace vorlix::console
