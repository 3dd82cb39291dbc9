// formschedule_test.cpp - the schedule dialog on a real configuration, driven through its
// controls by object name: the form as it is made, loading every field, storing them back on
// O&K (and nothing on Cancel), the enabling rules, the dialog of the automatic dial-up, the
// router mode, the entries of the open dial-up dialog, and TSchedule::Edit through the editor
// the program installs.
#include "console/formschedule.h"

#include "platform/ui/dialogs.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using storage::TScheduleFields;
using testing::Find;

class FormScheduleTest : public testing::QtTest {
protected:
    // The configured entry "Backup" is deliberately not the first in the list, so a fallback to
    // the configured entry can be told from a fallback to the first one.
    FormScheduleTest() {
        Config().ChangeSettings([](storage::TServerSettings& s) {
            s.m_RASEntries = {"Provider", "Backup", "Office"};
            s.m_RASEntry = "Backup";
        });
    }

    // A timed schedule: hourly at 75 minutes on Monday and Friday, 9:00 to 17:30.
    static storage::TSchedule Timed() {
        storage::TSchedule s("Timed");
        s.m_Option = TScheduleFields::kHourly;
        // 75 is more than an hour and no multiple of 60, so the three time boxes must show it
        // differently.
        s.m_EventTimeInMinutes = 75;
        s.m_Bounded = true;
        s.m_BoundStart = storage::EncodeTime(9, 0, 0, 0);
        s.m_BoundEnd = storage::EncodeTime(17, 30, 0, 0);
        s.m_EventDay = TScheduleFields::kOnWeekdays;
        // One bit for each day, counted from Sunday as bit 0: Monday is bit 1 (2) and Friday bit 5
        // (32), together 34 or 0x22.
        s.m_EventDayOfWeek = (1 << 1) | (1 << 5);
        s.m_EventDayOfMonth = 21;
        s.m_RASDialup = "Office";
        s.m_Retries = 7;
        // The sign carries the state of the check box: a negative time means the box is clear, and
        // its size is still remembered. Here idle is off at 300 seconds and the forced disconnect
        // below is on at 1200.
        s.m_IdleTime = -300;
        s.m_ForceTime = 1200;
        s.m_IfMail = true;
        s.m_IfOfflineMinumum = true;
        s.m_OfflineMinumumMinutes = 45;
        s.m_EnableNews = false;
        return s;
    }

    // Runs the dialog modally; `act` works on the shown form and presses a button.
    bool Run(storage::TSchedule& schedule, bool full, const std::function<void()>& act) {
        // The timer is set before EditSchedule because that call blocks until the dialog closes; a
        // zero timer fires once the dialog's own event loop runs. If the action leaves the dialog
        // open, it is rejected here, since the test would otherwise hang instead of failing.
        QTimer::singleShot(0, &m_form, [&] {
            act();
            if (m_form.isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                m_form.reject();
            }
        });
        return m_form.EditSchedule(schedule, full, &Config());
    }

    // Turns a schedule into the name and value pairs of its streamed items, so that two states can
    // be compared whole instead of field by field.
    static std::vector<std::pair<std::string, std::string>> Images(const storage::TSchedule& s) {
        return storage::ItemImages(s, storage::TSchedule::StreamItems());
    }

    // One form serves all runs within a test, so what an earlier run left in the controls must be
    // overwritten by the next load.
    TFormSchedule m_form;
};

TEST_F(FormScheduleTest, TheFormAsItIsMade) {
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Scheduled Dialup Settings"));
    EXPECT_TRUE(m_form.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(m_form.HelpTopic(), 30059);
    QTabWidget& pages = Find<QTabWidget>(m_form, "PageControl");
    ASSERT_EQ(pages.count(), 3);
    EXPECT_EQ(pages.tabText(0), QStringLiteral("Connection Settings"));
    EXPECT_EQ(pages.tabText(1), QStringLiteral("Schedule Date and Time"));
    EXPECT_EQ(pages.tabText(2), QStringLiteral("Options"));
    QTabWidget& schedule = Find<QTabWidget>(m_form, "PageControlSchedule");
    EXPECT_EQ(schedule.tabText(0), QStringLiteral("Date"));
    EXPECT_EQ(schedule.tabText(1), QStringLiteral("Time"));
    EXPECT_EQ(Find<QPushButton>(m_form, "ButtonOK").text(), QStringLiteral("O&K"));
    EXPECT_EQ(Find<QPushButton>(m_form, "ButtonCancel").text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(Find<QPushButton>(m_form, "ButtonHelp").text(), QStringLiteral("&Help"));
    EXPECT_FALSE(Find<QComboBox>(m_form, "ComboDialup").isEditable());

    struct Box {
        const char* name;
        int minimum;
        int maximum;
    };
    // The limits matter when loading too, since a spin box pulls a value outside its range to the
    // nearest limit. The interval ends at 1439, the last minute of a day: 23 * 60 + 59.
    for (const Box& box :
         {Box{"EditRetries", 0, 99}, Box{"EditIdle", 30, 9999}, Box{"EditForce", 30, 9999},
          Box{"EditDayOfMonth", 1, 31}, Box{"EditMinsPastHour", 0, 59},
          Box{"EditEveryMins", 0, 1439}, Box{"EditMinsOffline", 1, 9999}}) {
        SCOPED_TRACE(box.name);
        const QSpinBox& spin = Find<QSpinBox>(m_form, box.name);
        EXPECT_EQ(spin.minimum(), box.minimum);
        EXPECT_EQ(spin.maximum(), box.maximum);
    }
    struct Caption {
        const char* name;
        const char* text;
    };
    for (const Caption& c : {
             Caption{"CheckActive", "Enable this Schedule"},
             Caption{"CheckAutoCorrect", "Select alternative connection on failure"},
             Caption{"CheckIdle", "Disconnect after"},
             Caption{"CheckForce", "Disconnect unconditionally after"},
             Caption{"RadioDaily", "Connect Every Day"},
             Caption{"RadioOnDay", "Connect only on the following days of the week"},
             Caption{"RadioOnDate", "Connect on a specific day of the month"},
             Caption{"RadioOnceADay", "Once a day at"},
             Caption{"RadioHourly", "Every"},
             Caption{"RadioEveryMinutes", "Every"},
             Caption{"CheckBounded", "Only between these times"},
             Caption{"CheckPOP3", "Enable POP3 Collection during this schedule"},
             Caption{"CheckNews", "Enable News Collection during this schedule"},
             Caption{"CheckMailOnly", "Enable schedule only if outbound mail is waiting"},
             Caption{"CheckHP", "High-priority mail only"},
             Caption{"CheckMinOffline", "Enable only if offline for more than"},
             Caption{"CheckSunday", "Sunday"},
             Caption{"CheckSaturday", "Saturday"},
         }) {
        // QAbstractButton is the common base of check boxes and radio buttons, so one table covers
        // both kinds.
        EXPECT_EQ(Find<QAbstractButton>(m_form, c.name).text().toStdString(), c.text);
    }
    for (const Caption& c :
         {Caption{"LabelDialup", "Dialup Connection"},
          Caption{"LabelRetries", "Number of retries if the dialup fails"},
          Caption{"LabelIdle", "seconds of no activity"}, Caption{"LabelForce", "seconds"},
          Caption{"LabelMinsPastHour", "minutes past the hour"},
          Caption{"LabelEveryMins", "minutes (starting at 12am)"}, Caption{"LabelBoundAnd", "and"},
          Caption{"LabelMinsOffline", "minutes"}}) {
        EXPECT_EQ(Find<QLabel>(m_form, c.name).text().toStdString(), c.text);
    }
    // Nothing is compared here; finding a QTimeEdit under each of these names is the check.
    for (const char* picker : {"EditDateTime", "EditBoundStart", "EditBoundEnd"})
        Find<QTimeEdit>(m_form, picker);

    std::vector<std::string> logged;
    // The help request is observed as a line sent to the question logger. Logger and help file are
    // both set before the click, because the line names the file.
    platform::ui::SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    Application().SetHelpFile("vorlix.hlp");
    Find<QPushButton>(m_form, "ButtonHelp").click();
    EXPECT_EQ(logged, (std::vector<std::string>{"Help requested: topic 30059 of vorlix.hlp"}));
}

TEST_F(FormScheduleTest, LoadingShowsEveryField) {
    storage::TSchedule schedule = Timed();
    // Load fills the controls without showing the dialog modally, so they can be examined straight
    // away.
    m_form.Load(schedule, true, &Config());
    EXPECT_TRUE(m_form.CheckActive->isChecked());
    EXPECT_TRUE(m_form.RadioHourly->isChecked());
    EXPECT_FALSE(m_form.RadioOnceADay->isChecked());
    // Every time box shows the stored minutes its own way.
    EXPECT_EQ(m_form.EditDateTime->time(), QTime(1, 15));
    // The stored 75 reads as 1:15 in the time picker, as 15 in the minutes past the hour (75
    // modulo 60) and as 75 in the interval box.
    EXPECT_EQ(m_form.EditMinsPastHour->value(), 15);
    EXPECT_EQ(m_form.EditEveryMins->value(), 75);
    EXPECT_TRUE(m_form.CheckBounded->isChecked());
    EXPECT_EQ(m_form.EditBoundStart->time(), QTime(9, 0));
    EXPECT_EQ(m_form.EditBoundEnd->time(), QTime(17, 30));
    EXPECT_TRUE(m_form.RadioOnDay->isChecked());
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(m_form.CheckWeekdays[day]->isChecked(), day == 1 || day == 5) << day;
    EXPECT_EQ(m_form.EditDayOfMonth->value(), 21);
    EXPECT_EQ(m_form.ComboDialup->count(), 3);
    EXPECT_EQ(m_form.ComboDialup->currentText(), QStringLiteral("Office"));
    EXPECT_EQ(m_form.EditRetries->value(), 7);
    // The stored -300 appears as 300 beside a clear box; the minus sign never reaches the user.
    EXPECT_EQ(m_form.EditIdle->value(), 300);
    EXPECT_FALSE(m_form.CheckIdle->isChecked());
    EXPECT_EQ(m_form.EditForce->value(), 1200);
    EXPECT_TRUE(m_form.CheckForce->isChecked());
    EXPECT_TRUE(m_form.CheckMailOnly->isChecked());
    EXPECT_FALSE(m_form.CheckHP->isChecked());
    EXPECT_TRUE(m_form.CheckMinOffline->isChecked());
    EXPECT_EQ(m_form.EditMinsOffline->value(), 45);
    EXPECT_TRUE(m_form.CheckPOP3->isChecked());
    EXPECT_FALSE(m_form.CheckNews->isChecked());
    EXPECT_FALSE(m_form.CheckAutoCorrect->isChecked());
    // The middle page holds the inner Date and Time tabs and is captured twice, which gives the
    // names page1, page2-1, page2-2 and page3.
    for (int page = 0; page < 3; ++page) {
        m_form.PageControl->setCurrentIndex(page);
        for (int sub = 0; sub < (page == 1 ? 2 : 1); ++sub) {
            m_form.PageControlSchedule->setCurrentIndex(sub);
            testing::SaveScreenshot(m_form, "page" + std::to_string(page + 1) +
                                                (page == 1 ? "-" + std::to_string(sub + 1) : ""));
        }
    }

    struct Case {
        const char* stored;
        const char* entry;
        const char* selected;
    };
    // The selection is tried in three steps: the schedule's own entry if the list has it, then the
    // configured entry, then the first of the list. "gone" with "Backup" gives "Backup"; "gone"
    // with "also gone" gives "Provider".
    for (const Case& c : {Case{"Provider", "Backup", "Provider"}, Case{"gone", "Backup", "Backup"},
                          Case{"gone", "also gone", "Provider"}}) {
        SCOPED_TRACE(c.stored);
        // The configuration is changed before Load, which reads the entry from it at that moment.
        Config().ChangeSettings([&](storage::TServerSettings& s) { s.m_RASEntry = c.entry; });
        schedule.SetRASDialup(c.stored);
        m_form.Load(schedule, true, &Config());
        EXPECT_EQ(m_form.ComboDialup->currentText().toStdString(), c.selected);
    }
}

TEST_F(FormScheduleTest, OKStoresEveryFieldAndCancelNothing) {
    storage::TSchedule schedule = Timed();
    const std::int32_t id = schedule.m_Id;
    // Taken before the dialog opens, to show that edits followed by Cancel leave the streamed
    // items alone.
    const auto before = Images(schedule);
    EXPECT_FALSE(Run(schedule, true, [&] {
        // This run leaves the active box clear in the shared form. The next run never touches that
        // box and still ends with m_Active true, which shows that loading sets it again from the
        // schedule.
        m_form.CheckActive->setChecked(false);
        m_form.RadioEveryMinutes->click();
        m_form.ComboDialup->setCurrentIndex(0);
        m_form.ButtonCancel->click();
    }));
    EXPECT_EQ(Images(schedule), before) << "Cancel changes nothing";

    EXPECT_TRUE(Run(schedule, true, [&] {
        m_form.RadioOnceADay->click();
        // The 40 seconds are there to test rounding: 10:30 is minute 630, and 40 seconds round up
        // to 631.
        m_form.EditDateTime->setTime(QTime(10, 30, 40));
        m_form.RadioOnDate->click();
        m_form.EditDayOfMonth->setValue(31);
        // Sunday is ticked although the day-of-month rule is chosen. The weekday set is stored
        // whichever day rule applies, so switching back later loses nothing.
        m_form.CheckWeekdays[0]->setChecked(true);
        m_form.CheckBounded->setChecked(false);
        // The start of the window is changed while the window itself is off, and it must be stored
        // all the same.
        m_form.EditBoundStart->setTime(QTime(8, 15));
        m_form.ComboDialup->setCurrentIndex(0);
        m_form.EditRetries->setValue(2);
        m_form.CheckIdle->setChecked(true);
        m_form.EditIdle->setValue(600);
        m_form.CheckForce->setChecked(false);
        m_form.CheckHP->setChecked(true);
        m_form.CheckMinOffline->setChecked(false);
        m_form.CheckNews->setChecked(true);
        m_form.CheckAutoCorrect->setChecked(true);
        m_form.ButtonOK->click();
    }));
    const TScheduleFields f = schedule.Fields();
    EXPECT_TRUE(f.m_Active);
    EXPECT_EQ(f.m_Option, TScheduleFields::kOnceADay);
    EXPECT_EQ(f.m_EventTimeInMinutes, 631) << "rounded to the nearest minute";
    EXPECT_EQ(f.m_EventDay, TScheduleFields::kOnDayOfMonth);
    EXPECT_EQ(f.m_EventDayOfMonth, 31);
    // The former 0x22 for Monday and Friday plus bit 0 for Sunday gives 0x23.
    EXPECT_EQ(f.m_EventDayOfWeek, 0x23);
    EXPECT_FALSE(f.m_Bounded);
    EXPECT_EQ(f.m_BoundStart, storage::EncodeTime(8, 15, 0, 0));
    // The end time was not touched and comes back unchanged from its picker.
    EXPECT_EQ(f.m_BoundEnd, storage::EncodeTime(17, 30, 0, 0));
    EXPECT_EQ(f.m_RASDialup, "Provider");
    EXPECT_EQ(f.m_Retries, 2);
    EXPECT_EQ(f.m_IdleTime, 600);
    // Clearing the box turns 1200 into -1200, while ticking the idle box above made its time
    // positive.
    EXPECT_EQ(f.m_ForceTime, -1200);
    EXPECT_TRUE(f.m_IfHPMail);
    EXPECT_TRUE(f.m_IfMail);
    EXPECT_FALSE(f.m_IfOfflineMinumum);
    // The number of minutes survives although its condition has just been switched off.
    EXPECT_EQ(f.m_OfflineMinumumMinutes, 45);
    EXPECT_TRUE(f.m_EnableNews);
    EXPECT_TRUE(f.m_EnablePOP3);
    EXPECT_TRUE(f.m_AutoCorrect);
    // Name and id have no control in this dialog, so storing must leave them as they were.
    EXPECT_EQ(f.m_Name, "Timed");
    EXPECT_EQ(f.m_Id, id);

    // The other two time rules take their own box.
    EXPECT_TRUE(Run(schedule, true, [&] {
        m_form.RadioHourly->click();
        // The hourly rule takes its minutes from this box and not from the time picker, which
        // shows the 631 stored before as 10:31.
        m_form.EditMinsPastHour->setValue(45);
        m_form.RadioDaily->click();
        m_form.ButtonOK->click();
    }));
    EXPECT_EQ(schedule.m_Option, TScheduleFields::kHourly);
    EXPECT_EQ(schedule.m_EventTimeInMinutes, 45);
    EXPECT_EQ(schedule.m_EventDay, TScheduleFields::kEveryDay);
    EXPECT_TRUE(Run(schedule, true, [&] {
        m_form.RadioEveryMinutes->click();
        // The 45 stored by the hourly rule is loaded into the interval box as well, because the
        // three time rules share a single stored field.
        EXPECT_EQ(m_form.EditEveryMins->value(), 45);
        m_form.EditEveryMins->setValue(90);
        // Choosing weekdays again changes just the day rule; the time rule picked two steps
        // earlier stays in force.
        m_form.RadioOnDay->click();
        m_form.ButtonOK->click();
    }));
    EXPECT_EQ(schedule.m_Option, TScheduleFields::kEveryMinutes);
    EXPECT_EQ(schedule.m_EventTimeInMinutes, 90);
    EXPECT_EQ(schedule.m_EventDay, TScheduleFields::kOnWeekdays);
}

TEST_F(FormScheduleTest, AClearIdleBoxStoresTheNegatedTimeAndReopensUnchecked) {
    // A new schedule starts with the idle disconnect on, so the first run has to clear the box
    // itself.
    storage::TSchedule schedule("Timed");
    EXPECT_TRUE(Run(schedule, true, [&] {
        EXPECT_TRUE(m_form.CheckIdle->isChecked());
        // The box is cleared before the value is set, so the 300 goes into a disabled spin box.
        // Setting it from code still works, and the value is stored.
        m_form.CheckIdle->setChecked(false);
        m_form.EditIdle->setValue(300);
        m_form.ButtonOK->click();
    }));
    EXPECT_EQ(schedule.m_IdleTime, -300);
    EXPECT_TRUE(Run(schedule, true, [&] {
        EXPECT_FALSE(m_form.CheckIdle->isChecked());
        EXPECT_EQ(m_form.EditIdle->value(), 300);
        EXPECT_FALSE(m_form.EditIdle->isEnabled());
        m_form.ButtonOK->click();
    }));
    // Opening and accepting without a change must keep -300. If the sign were flipped on each
    // store instead of being taken from the box, the second run would give 300.
    EXPECT_EQ(schedule.m_IdleTime, -300);
}

TEST_F(FormScheduleTest, TheAutomaticDialupHidesTheTimedParts) {
    storage::TSchedule schedule("Automatic");
    // The schedule starts inactive on purpose. In this mode the active box is hidden and the user
    // could not tick it, so the dialog treats the schedule as active and stores it that way on OK.
    schedule.m_Active = false;
    EXPECT_TRUE(Run(schedule, false, [&] {
        EXPECT_FALSE(m_form.PageControl->isTabVisible(1));
        EXPECT_TRUE(m_form.PageControl->isTabVisible(0));
        EXPECT_TRUE(m_form.PageControl->isTabVisible(2));
        // isHidden is asked instead of isVisible, because a control on a page that is not in front
        // is never visible, even when nobody hid it.
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 m_form.CheckActive, m_form.CheckHP, m_form.CheckMailOnly, m_form.CheckMinOffline,
                 m_form.EditMinsOffline, m_form.LabelMinsOffline}) {
            EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
        }
        EXPECT_FALSE(m_form.CheckPOP3->isHidden());
        EXPECT_TRUE(m_form.ComboDialup->isEnabled()) << "active, since it is not a timed one";
        m_form.ButtonOK->click();
    }));
    EXPECT_TRUE(schedule.m_Active);

    storage::TSchedule timed("Timed");
    // The same form now loads a full schedule, which must bring back the page and the controls
    // that the short mode took away.
    m_form.Load(timed, true, &Config());
    EXPECT_TRUE(m_form.PageControl->isTabVisible(1));
    EXPECT_FALSE(m_form.CheckActive->isHidden());
    EXPECT_FALSE(m_form.EditMinsOffline->isHidden());
}

TEST_F(FormScheduleTest, ControlsFollowTheActiveBoxTheRadiosAndTheBoxes) {
    // The starting state matters for the first case: the idle time is negative, so its box is
    // disabled, while forced disconnect, time window and offline minimum are on.
    storage::TSchedule schedule = Timed();
    m_form.Load(schedule, true, &Config());
    struct Case {
        const char* what;
        std::function<void()> set;
        std::vector<QWidget*> enabled;
        std::vector<QWidget*> disabled;
    };
    TFormSchedule& f = m_form;
    const std::vector<Case> cases = {
        {"hourly on weekdays",
         [&] {},
         {f.ComboDialup, f.CheckAutoCorrect, f.EditRetries, f.EditForce, f.CheckWeekdays[3],
          f.EditMinsPastHour, f.CheckBounded, f.EditBoundStart, f.EditBoundEnd, f.CheckHP,
          f.EditMinsOffline},
         {f.EditIdle, f.EditDayOfMonth, f.EditDateTime, f.EditEveryMins}},
        {"once a day on a day of the month",
         [&] {
             // The time window does not apply to a once-a-day schedule, so its check box and
             // pickers are disabled although the box stays ticked.
             f.RadioOnceADay->click();
             f.RadioOnDate->click();
         },
         {f.EditDateTime, f.EditDayOfMonth},
         {f.CheckBounded, f.EditBoundStart, f.EditMinsPastHour, f.CheckWeekdays[0]}},
        {"every N minutes, window off, idle on",
         [&] {
             // Leaving the once-a-day rule frees the window's check box again; its pickers stay
             // disabled because the box itself is cleared next.
             f.RadioEveryMinutes->click();
             f.CheckBounded->setChecked(false);
             f.CheckIdle->setChecked(true);
         },
         {f.EditEveryMins, f.CheckBounded, f.EditIdle},
         {f.EditBoundStart, f.EditBoundEnd, f.EditDateTime}},
        {"inactive",
         [&] { f.CheckActive->setChecked(false); },
         {f.EditEveryMins, f.EditMinsOffline, f.CheckActive},
         {f.ComboDialup, f.CheckAutoCorrect, f.CheckIdle, f.CheckForce, f.EditRetries, f.EditIdle,
          f.RadioDaily, f.RadioOnceADay, f.CheckPOP3, f.CheckNews, f.CheckBounded, f.CheckHP,
          f.CheckMailOnly, f.CheckMinOffline, f.EditDayOfMonth}},
        {"no offline minimum",
         [&] { f.CheckMinOffline->setChecked(false); },
         {},
         {f.EditMinsOffline}},
    };
    // The cases run in order on one form, and each builds on the state the one before left, so
    // they can't be reordered. The last one, for example, still has the schedule inactive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An inactive schedule does not disable everything: the interval box keeps following its
        // radio button and the offline minutes their check box. That is why both are still enabled
        // in the inactive case, and the minutes go off when their own box is cleared.
        c.set();
        for (QWidget* w : c.enabled)
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QWidget* w : c.disabled)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    // Number boxes, pickers and lists change their colour with their state.
    const QPalette standard = QApplication::palette(f.EditIdle);
    // After the last case the idle box is disabled and has the button colour as its background,
    // while the interval box, still enabled, has the normal one. The Active colour group is read
    // for both, so the difference comes from a palette set on the control and not from Qt's own
    // disabled look.
    EXPECT_EQ(f.EditIdle->palette().color(QPalette::Active, QPalette::Base),
              standard.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(f.EditEveryMins->palette().color(QPalette::Active, QPalette::Base),
              standard.color(QPalette::Active, QPalette::Base));
}

TEST_F(FormScheduleTest, ThroughARouterTheEntryIsNotChosen) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_NetworkOption = 4; });
    storage::TSchedule schedule = Timed();
    EXPECT_TRUE(Run(schedule, true, [&] {
        // In this mode the list shows a fixed text in place of an entry, so the "Office" of the
        // schedule is not visible to the user.
        EXPECT_EQ(m_form.ComboDialup->currentText(), QStringLiteral("Connect via Router"));
        EXPECT_FALSE(m_form.ComboDialup->isEnabled());
        EXPECT_FALSE(m_form.CheckAutoCorrect->isEnabled());
        // Switching the active box off and on runs the enabling rules again. With ordinary dial-up
        // that would enable the list, so the rule for the router has to win here too.
        m_form.CheckActive->setChecked(false);
        m_form.CheckActive->setChecked(true);
        EXPECT_FALSE(m_form.ComboDialup->isEnabled()) << "still, after a click";
        m_form.ButtonOK->click();
    }));
    // The text shown in the list must not be stored as an entry name; the schedule keeps its own
    // entry for when dial-up is used again.
    EXPECT_EQ(schedule.m_RASDialup, "Office");
}

struct TOpenDialupDialog : TDialupEntrySource {
    // "Mobile" is missing from the configured list, and there are two entries instead of three, so
    // the test can tell which source filled the box.
    std::vector<std::string> EntriesInUse() const override { return {"Office", "Mobile"}; }
};

TEST_F(FormScheduleTest, TheOpenDialupDialogGivesTheEntries) {
    TOpenDialupDialog open;
    SetOpenDialupDialog(&open);
    storage::TSchedule schedule = Timed();
    m_form.Load(schedule, true, &Config());
    // The pointer refers to a local object, so it is taken back right after loading. An ASSERT
    // that failed before this line would leave the test early with the pointer still set.
    SetOpenDialupDialog(nullptr);
    ASSERT_EQ(m_form.ComboDialup->count(), 2);
    EXPECT_EQ(m_form.ComboDialup->itemText(1), QStringLiteral("Mobile"));
    // The choice rule is the same for this list: the schedule's own entry is present and therefore
    // selected.
    EXPECT_EQ(m_form.ComboDialup->currentText(), QStringLiteral("Office"));
}

TEST_F(FormScheduleTest, EditOpensTheInstalledDialog) {
    storage::SetScheduleEditor(&RunScheduleDialog);
    storage::TSchedule schedule("HTTP Proxy");
    bool seen = false;
    // The dialog is created inside Edit and can't be reached beforehand, so this action looks for
    // it among the top-level windows once the dialog's event loop runs.
    QTimer::singleShot(0, [&] {
        TFormSchedule* form = nullptr;
        // The fixture's own m_form is a TFormSchedule as well but is not shown in this test.
        // Asking for a visible form keeps the search from returning the wrong one.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* shown = dynamic_cast<TFormSchedule*>(window); shown && shown->isVisible())
                form = shown;
        if (form == nullptr) {
            ADD_FAILURE() << "no schedule dialog";
            return;
        }
        seen = true;
        // Edit passes no configuration to the dialog, so the list of entries is empty; the dialog
        // must still open and store its other fields.
        EXPECT_EQ(form->ComboDialup->count(), 0) << "no configuration loaded";
        form->EditRetries->setValue(11);
        form->ButtonOK->click();
    });
    EXPECT_TRUE(schedule.Edit(false));
    // The editor is global, so it is removed before the last checks and later tests start without
    // one.
    storage::SetScheduleEditor(nullptr);
    // Shows that the action really found and drove the dialog; the 11 retries below show that its
    // OK reached the schedule.
    EXPECT_TRUE(seen);
    EXPECT_EQ(schedule.m_Retries, 11);
}

} // namespace
} // namespace vorlix::console
