// preport.cpp - the report dialog.
#include "console/preport.h"

#include "console/dialogkit.h"
#include "runtime/eventreport.h"
#include "runtime/logging.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/reporthooks.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QVBoxLayout>

#include <mutex>

namespace vorlix::console {

using namespace kit;

namespace {

// Decides whether an access step counts as a change to the configuration. A field that a step may
// write has to be compared here, or an edit to that field alone would leave the configuration
// unmarked.
bool SameReport(const storage::TEventReport& a, const storage::TEventReport& b) {
    return a.m_Enabled == b.m_Enabled && a.m_LastSent == b.m_LastSent &&
           a.m_NextDue == b.m_NextDue && a.m_Period == b.m_Period && a.m_Recipient == b.m_Recipient;
}

} // namespace

// The dialog holds no reference to a record. Loading, sending and applying all reach it through
// the access function, so the same form serves a plain record and one guarded by the configuration
// lock.
TFormPropertiesReport::TFormPropertiesReport(std::uint32_t kind, std::string objectName,
                                             TReportAccess access, QWidget* parent)
    : TPropertyDialog(parent), m_kind(kind), m_objectName(std::move(objectName)),
      m_access(std::move(access)) {
    setObjectName(QStringLiteral("FormPropertiesReport"));
    QString caption = QString::fromLatin1(kCaption);
    // The member is read here because the parameter of the same purpose has already been moved
    // from. With an empty name the caption stays without parentheses.
    if (!m_objectName.empty())
        caption +=
            QStringLiteral(" (") + QString::fromStdString(m_objectName) + QStringLiteral(")");
    setWindowTitle(caption);
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    TabSheetSettings = Named(new QWidget, "TabSheetSettings");
    LabelDescription = Label("LabelDescription", Description(kind));
    LabelDescription->setWordWrap(true);
    CheckEnable = Check("CheckEnable", "&Enable Reporting");
    EditInterval = Number("EditInterval", 1, 99999);
    EditNextDate = DateBox("EditNextDate");
    EditNextTime = TimeBox("EditNextTime");
    EditRecipient = Edit("EditRecipient");
    EditRecipient->setMinimumWidth(260);
    LabelLastSent = Label("LabelLastSent", "");
    ButtonSendNow = Button("ButtonSendNow", "Send Report Now");
    auto* settings = new QVBoxLayout(TabSheetSettings);
    settings->addWidget(LabelDescription);
    settings->addWidget(CheckEnable);
    auto* grid = new QGridLayout;
    grid->addWidget(Label("LabelInterval", "Send the report every"), 0, 0);
    grid->addLayout(Row({EditInterval, Label("LabelDays", "days")}), 0, 1);
    grid->addWidget(Label("LabelNext", "Send next report at"), 1, 0);
    grid->addLayout(Row({EditNextDate, EditNextTime}), 1, 1);
    grid->addWidget(Label("LabelRecipient", "Send the report to"), 2, 0);
    grid->addWidget(EditRecipient, 2, 1);
    grid->addWidget(Label("LabelLastSentCaption", "Last report sent at"), 3, 0);
    grid->addWidget(LabelLastSent, 3, 1);
    // The grid was built without a parent, so its controls become children of the page only when
    // it is added here.
    settings->addLayout(grid);
    settings->addLayout(Row({ButtonSendNow}));
    settings->addStretch();
    // The page was created without a parent; adding it as a tab hands its ownership to the tab
    // widget.
    PageControl->addTab(TabSheetSettings, QStringLiteral("Report Settings"));

    TabSheetReport = Named(new QWidget, "TabSheetReport");
    MemoReport = Named(new QPlainTextEdit, "MemoReport");
    MemoReport->setReadOnly(true);
    // Without wrapping and in a fixed-width font, text lined up with spaces stays lined up.
    MemoReport->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoReport->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* report = new QVBoxLayout(TabSheetReport);
    report->addWidget(MemoReport);
    PageControl->addTab(TabSheetReport, QStringLiteral("Current Report"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(480, 340);

    connect(ButtonSendNow, &QPushButton::clicked, this, [this] { ButtonSendNowClick(); });
    FormCreated();
}

// A kind with no case of its own gets the general wording. The results are string literals, so the
// pointers stay valid for the whole run.
const char* TFormPropertiesReport::Description(std::uint32_t kind) {
    switch (kind) {
    case storage::kReportBarring:
        return "This report will send a list of all the messages refused via the mail barring "
               "facility to the email address listed below.";
    case storage::kReportDelivery:
        return "This report will send a list of all the delivery failures to the specified "
               "address at regular intervals.";
    case storage::kReportArchive:
        return "You may have a report of all requests made to this archive sent to the address "
               "below at regular intervals.";
    case storage::kReportSubscriptions:
        return "You may have a report of all subscriptions and un-subscriptions sent to the "
               "address below at regular intervals.";
    case storage::kReportDialup:
        return "You may have a report of all dialups sent to the specified address at regular "
               "intervals.";
    default:
        return "You can have a periodical report on this topic sent to an email address without "
               "having to obtain records via the logging system.";
    }
}

// Takes one copy of the record and fills the controls from it, so the report text is built after
// the access step has ended.
void TFormPropertiesReport::LoadSettings() {
    storage::TEventReport report;
    // The access function must run its step before it returns, since the step writes to a local
    // variable by reference.
    m_access([&report](storage::TEventReport& record) { report = record; });
    CheckEnable->setChecked(report.m_Enabled);
    EditInterval->setValue(report.m_Period);
    EditRecipient->setText(QString::fromStdString(report.m_Recipient));
    ShowSchedule(report);
    ShowReportText(report);
}

// Shared by loading and by sending now. After a send it replaces the date and time shown but
// leaves the enable, interval and recipient controls as the user has them.
void TFormPropertiesReport::ShowSchedule(const storage::TEventReport& report) {
    EditNextDate->setDate(DateOfDateTime(report.m_NextDue));
    EditNextTime->setTime(TimeOfDateTime(report.m_NextDue));
    LabelLastSent->setText(QString::fromStdString(storage::FormatLocalDateTime(report.m_LastSent)));
}

void TFormPropertiesReport::ShowReportText(const storage::TEventReport& report) {
    std::string text;
    try {
        runtime::BuildReportText(report, m_kind, m_objectName, text);
    } catch (const std::exception& e) {
        runtime::LogException(e, "TFormPropertiesReport.ShowReportText");
        // The builder may have filled part of the text before it threw; clearing it shows an empty
        // page rather than half a report.
        text.clear();
    }
    MemoReport->setPlainText(QString::fromStdString(text));
}

// Sends with the stored settings, not with edits still waiting in the controls. A moved schedule
// is stored at once, so cancelling the dialog afterwards does not take it back.
void TFormPropertiesReport::ButtonSendNowClick() {
    storage::TEventReport before;
    m_access([&before](storage::TEventReport& record) { before = record; });
    // The copy is routed with no lock held; only its moved schedule goes back.
    storage::TEventReport sent = before;
    runtime::SendReport(sent, m_kind, m_objectName);
    // The record is accessed a second time only if sending moved one of the two times. Writing
    // just those two fields keeps any other change made to the record since the first copy.
    if (sent.m_LastSent != before.m_LastSent || sent.m_NextDue != before.m_NextDue) {
        m_access([&sent](storage::TEventReport& record) {
            record.m_LastSent = sent.m_LastSent;
            record.m_NextDue = sent.m_NextDue;
        });
    }
    ShowSchedule(sent);
    ShowReportText(sent);
}

// Reads the controls before entering the access step, so no widget is touched while a lock may be
// held. The last-sent time is not written, which preserves the one stored by a send from this
// dialog.
void TFormPropertiesReport::ApplySettings() {
    const bool enabled = CheckEnable->isChecked();
    const int period = EditInterval->value();
    const storage::TDateTime next = DateTimeOf(EditNextDate->date(), EditNextTime->time());
    const std::string recipient = EditRecipient->text().toStdString();
    m_access([&](storage::TEventReport& record) {
        record.m_Enabled = enabled;
        record.m_Period = period;
        record.m_NextDue = next;
        record.m_Recipient = recipient;
    });
}

bool EditReport(std::uint32_t kind, const std::string& objectName, TReportAccess access) {
    auto form = std::make_unique<TFormPropertiesReport>(kind, objectName, std::move(access));
    return form->Execute();
}

// Steps run directly on the caller's record, with no lock and no change mark. The record must
// outlive the call, and saving it is up to the caller.
bool EditReport(std::uint32_t kind, const std::string& objectName, storage::TEventReport& report) {
    return EditReport(
        kind, objectName,
        [&report](const std::function<void(storage::TEventReport&)>& step) { step(report); });
}

bool EditReport(std::uint32_t kind, const std::string& objectName, storage::TConfig& config,
                const std::shared_ptr<storage::TEventReport>& report) {
    // A null record returns false without opening the dialog.
    if (!report)
        return false;
    // The shared pointer is captured by value, so the record stays alive while the dialog is open
    // even if its other owners release it.
    return EditReport(kind, objectName,
                      [&config, report](const std::function<void(storage::TEventReport&)>& step) {
                          bool changed = false;
                          {
                              // One lock spans the copy, the step and the comparison, so the
                              // difference found is the step's own. It is released before the
                              // configuration is marked.
                              std::lock_guard lock(config.Lock());
                              const storage::TEventReport before = *report;
                              step(*report);
                              // Loading only reads, so it compares equal and marks nothing.
                              // Applying an interval of 14 over a stored 7 compares unequal and
                              // marks the configuration once.
                              changed = !SameReport(before, *report);
                          }
                          if (changed)
                              config.MarkChanged();
                      });
}

} // namespace vorlix::console
