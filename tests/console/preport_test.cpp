// preport_test.cpp - the report dialog: the description by kind, the caption with the object's
// name, loading and OK on one of the configuration's reports (under its lock; Cancel writes
// nothing), the current text from the report file, and "Send Report Now" moving the schedule
// of the record and refreshing the boxes.
#include "console/preport.h"

#include "platform/files.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/reporthooks.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorlix::console {
namespace {

using storage::TEventReport;

// Holds one report that the configuration and the fixture share. Tests can therefore look at
// m_report directly to see what the dialog wrote into the configuration.
class ReportDialogTest : public testing::QtTest {
protected:
    ReportDialogTest() {
        runtime::SetServerConfig(&Config());
        // The report texts are looked up in a "reports" folder below this one.
        runtime::SetDatabaseFolder(Database().Path());
        m_report = std::make_shared<TEventReport>();
        m_report->m_Enabled = true;
        m_report->m_Period = 7;
        m_report->m_Recipient = "admin@example.com";
        // A date and time is one number: whole days plus the time as a fraction of a day. 04:05:06
        // is 14706 of 86400 seconds, so about 0.1702 is added to the day.
        m_report->m_NextDue = storage::EncodeDate(2031, 2, 3) + storage::EncodeTime(4, 5, 6, 0);
        m_report->m_LastSent = storage::EncodeDate(2024, 1, 27) + storage::EncodeTime(4, 5, 6, 0);
        Config().WithObjects(
            [this](storage::TConfigObjects& objects) { objects.m_BarringReport = m_report; });
    }
    ~ReportDialogTest() override {
        runtime::SetDatabaseFolder("");
        runtime::SetServerConfig(nullptr);
    }

    // The form gets no pointer to the record, only this function that runs a step on it. The lock
    // is held for the length of each step and not while the dialog is open. The function refers to
    // the fixture, so it must not outlive it.
    TReportAccess ConfigAccess() {
        return [this](const std::function<void(TEventReport&)>& step) {
            std::lock_guard lock(Config().Lock());
            step(*m_report);
        };
    }

    std::shared_ptr<TEventReport> m_report;
};

TEST_F(ReportDialogTest, TheDescriptionFollowsTheKindAndTheCaptionNamesTheObject) {
    struct Case {
        std::uint32_t kind;
        const char* begins;
    };
    // The last case, 0x4, is a kind without a description of its own and must fall back to the
    // general sentence. Only the beginning of each text is compared.
    for (const Case& c : {Case{storage::kReportBarring, "This report will send a list of all the "
                                                        "messages refused"},
                          Case{storage::kReportDelivery, "This report will send a list of all the "
                                                         "delivery failures"},
                          Case{storage::kReportArchive, "You may have a report of all requests"},
                          Case{storage::kReportSubscriptions, "You may have a report of all "
                                                              "subscriptions"},
                          Case{storage::kReportDialup, "You may have a report of all dialups"},
                          Case{0x4, "You can have a periodical report on this topic"}}) {
        SCOPED_TRACE(c.kind);
        TFormPropertiesReport form(c.kind, "", ConfigAccess());
        EXPECT_TRUE(form.LabelDescription->text().startsWith(QString::fromLatin1(c.begins)))
            << form.LabelDescription->text().toStdString();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Report Properties"));
    }
    // With a name the caption gains it in parentheses; the empty name used above adds nothing, not
    // even the parentheses.
    TFormPropertiesReport list(storage::kReportSubscriptions, "staff", ConfigAccess());
    EXPECT_EQ(list.windowTitle(), QStringLiteral("Report Properties (staff)"));
    EXPECT_EQ(list.HelpTopic(), 30051);
    EXPECT_EQ(list.EditInterval->minimum(), 1);
    EXPECT_EQ(list.EditInterval->maximum(), 99999);
    EXPECT_TRUE(list.MemoReport->isReadOnly());
}

TEST_F(ReportDialogTest, LoadsTheRecordAndWritesItBackOnOKOnly) {
    TFormPropertiesReport form(storage::kReportBarring, "", ConfigAccess());
    form.LoadSettings();
    EXPECT_TRUE(form.CheckEnable->isChecked());
    EXPECT_EQ(form.EditInterval->value(), 7);
    EXPECT_EQ(form.EditRecipient->text(), QStringLiteral("admin@example.com"));
    // The single value m_NextDue is split over two boxes, its whole days here and its fraction in
    // the time box.
    EXPECT_EQ(form.EditNextDate->date(), QDate(2031, 2, 3));
    EXPECT_EQ(form.EditNextTime->time(), QTime(4, 5, 6));
    EXPECT_EQ(form.LabelLastSent->text().toStdString(),
              storage::FormatLocalDateTime(m_report->m_LastSent));
    testing::SaveScreenshot(form);

    form.CheckEnable->setChecked(false);
    form.EditInterval->setValue(14);
    form.EditRecipient->setText(QStringLiteral("boss@example.com"));
    form.EditNextDate->setDate(QDate(2032, 12, 24));
    form.EditNextTime->setTime(QTime(18, 30, 0));
    // Joins the two boxes again: 18:30 is 18.5 / 24, about 0.7708, added to the day number of 24
    // December 2032.
    form.ApplySettings();
    EXPECT_FALSE(m_report->m_Enabled);
    EXPECT_EQ(m_report->m_Period, 14);
    EXPECT_EQ(m_report->m_Recipient, "boss@example.com");
    EXPECT_DOUBLE_EQ(m_report->m_NextDue,
                     storage::EncodeDate(2032, 12, 24) + storage::EncodeTime(18, 30, 0, 0));
}

TEST_F(ReportDialogTest, CancelWritesNothingAndTheEntryRoutineMarksTheConfigurationOnOK) {
    // Queued first because EditReport waits in its dialog until a button closes it.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesReport*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditRecipient->setText(QStringLiteral("changed@example.com"));
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditReport(storage::kReportBarring, "", Config(), m_report));
    EXPECT_EQ(m_report->m_Recipient, "admin@example.com");

    // Starts from a saved configuration, so that Saved() being false at the end can only come from
    // OK. The routine marks the configuration as changed and leaves the saving to others.
    ASSERT_TRUE(Config().Save());
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormPropertiesReport*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->EditRecipient->setText(QStringLiteral("changed@example.com"));
        form->ButtonOK->click();
    });
    EXPECT_TRUE(EditReport(storage::kReportBarring, "", Config(), m_report));
    EXPECT_EQ(m_report->m_Recipient, "changed@example.com");
    EXPECT_FALSE(Config().Saved());
}

TEST_F(ReportDialogTest, TheCurrentReportPageShowsTheReportFilesText) {
    const std::filesystem::path reports = std::filesystem::path(Database().Path()) / "reports";
    std::filesystem::create_directories(reports);
    // Binary mode keeps the "\r\n" as written on each platform. The stream is a temporary, closed
    // at the end of this statement, so the text is complete on disk before the form loads it.
    std::ofstream(reports / "barring", std::ios::binary)
        << "03/03/2026 10:15:00|Sender spam@bad.example barred\r\n";
    TFormPropertiesReport form(storage::kReportBarring, "", ConfigAccess());
    form.LoadSettings();
    const QString text = form.MemoReport->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Mail Barring Report for "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sender spam@bad.example barred")));
    form.PageControl->setCurrentWidget(form.TabSheetReport);
    testing::SaveScreenshot(form, "current");
}

TEST_F(ReportDialogTest, SendReportNowMovesTheRecordsScheduleAndRefreshesTheBoxes) {
    const storage::TDateTime now = storage::Now();
    // The report is three days overdue, so a next date later than now shows that sending moved the
    // schedule on.
    m_report->m_NextDue = now - 3;
    m_report->m_LastSent = now - 10;
    TFormPropertiesReport form(storage::kReportBarring, "", ConfigAccess());
    form.LoadSettings();
    // Typed but not applied: sending must neither store this address nor lose the one in the
    // record.
    form.EditRecipient->setText(QStringLiteral("typed-not-saved@example.com"));
    form.ButtonSendNow->click();
    EXPECT_GT(m_report->m_NextDue, now);
    // 1.0 / 86400 of a day is one second, the tolerance allowed for the stored time of sending.
    EXPECT_GE(m_report->m_LastSent, now - 1.0 / 86400);
    EXPECT_EQ(m_report->m_Recipient, "admin@example.com") << "only the schedule is written back";
    // Day 0 of the date number is 30 December 1899, and the cast cuts off the time of day: 1.25
    // would be 31 December 1899 at 06:00.
    EXPECT_EQ(form.EditNextDate->date(),
              QDate(1899, 12, 30).addDays(static_cast<qint64>(m_report->m_NextDue)));
    EXPECT_EQ(form.LabelLastSent->text().toStdString(),
              storage::FormatLocalDateTime(m_report->m_LastSent));
}

} // namespace
} // namespace vorlix::console
