// psubscr.cpp - the member dialog.
#include "console/psubscr.h"

#include "console/dialogkit.h"
#include "console/propfilter.h"
#include "platform/ui/controls.h"
#include "storage/datetime.h"
#include "storage/subscriber.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace vorlix::console {

using namespace kit;
using storage::TSubscriber;

namespace {

// Runs the property dialog for list members and for the two template records. The two entry
// routines build a form on pointers to the caller's records, so an edit lands directly in those
// records. The constructor creates the controls, LoadSettings merges the records into them, and
// ApplySettings distributes the controls back. A single table of boxes and flags drives layout,
// loading and saving. The filter has no edit of its own: the text of LabelFilter carries it from
// loading through the filter editor to saving, and an '=' tells a real filter from a placeholder.
constexpr const char* kDateFormat = "ddd, mmm dd yyyy \"at\" hh:nn:ss";
constexpr const char* kGuestFilterText =
    "These settings will filter the messages posted by guests to this mailing list";
// Flags that are cleared and locked in the guest record. LoadSettings tests each box's flag
// against this mask, and ApplySettings then writes the disabled boxes as false.
constexpr std::int32_t kGuestDisabledFlags = storage::kSfRecipient | storage::kSfDigest |
                                             storage::kSfDigestMD | storage::kSfDigestText |
                                             storage::kSfRecBin | storage::kSfPublic;

// Reads the bytes as UTF-8, matching the toStdString calls that write the texts back.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Both placeholder texts, "No filter configured" and "Multiple filters", contain no '=', nor does
// an empty filter, so all three count as no filter. A placeholder text that contained '=' would be
// stored in the records as a filter.
bool HasCondition(const std::string& filter) {
    return filter.find('=') != std::string::npos;
}

} // namespace

// Goes through every record keeping two answers: does any have the flag, do all have it. For one
// record with the flag and one without, any is true and all is false, which gives 3. A single
// record can only give 1 or 2.
int CombineFlagState(const std::vector<const TSubscriber*>& records, std::int32_t flag) {
    bool any = false;
    bool all = true;
    for (const TSubscriber* record : records) {
        const bool has = record->HasFlag(flag);
        any = any || has;
        all = all && has;
    }
    // With no records, all would still hold its starting value of true, so this test has to come
    // before the one on all.
    if (records.empty() || !any)
        return 2;
    return all ? 1 : 3;
}

// Three-state mode is on only for state 3, so the user can click back to grey and leave differing
// flags alone. In the other states a click toggles between ticked and clear, and grey cannot be
// reached. State 0 gives a box that is both disabled and clear.
void SetFlagCheckBox(QCheckBox* box, int state) {
    box->setEnabled(state != 0);
    box->setTristate(state == 3);
    box->setCheckState(state == 1 ? Qt::Checked
                                  : (state == 3 ? Qt::PartiallyChecked : Qt::Unchecked));
}

TFormPropertiesSubscriber::TFormPropertiesSubscriber(std::vector<TSubscriber*> records,
                                                     QWidget* parent)
    : TPropertyDialog(parent), m_records(std::move(records)) {
    // The size test comes first, so front() is not called on an empty list. A record named "*" or
    // "?" counts as a template only when it is alone; within a larger selection it is handled like
    // any member.
    m_template = m_records.size() == 1 &&
                 (m_records.front()->m_Name == "*" || m_records.front()->m_Name == "?");
    setObjectName(QStringLiteral("FormPropertiesSubscriber"));
    setWindowTitle(QStringLiteral("Subscriber Properties"));
    SetTag(this, kHelpContext);
    PageControl = Named(new QTabWidget(this), "PageControl");

    auto* member = Named(new QWidget, "TabSheetSubscriber");
    PageControl->addTab(member, QStringLiteral("Mailing List Subscriber"));
    EditName = Edit("EditName");
    EditEmail = Edit("EditEmail");
    EditReply = Edit("EditReply");
    EditDetails = Edit("EditDetails");
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->addRow(Label("LabelName", "Full Name"), EditName);
    fields->addRow(Label("LabelEmail", "Email Address"), EditEmail);
    fields->addRow(Label("LabelReply", "Send-To Address"), EditReply);
    fields->addRow(Label("LabelDetails", "Details"), EditDetails);
    fields->addRow(Label("LabelPassword", "Password"), EditPassword);
    CheckReceive = Check("CheckReceive", "Receives Messages");
    CheckSend = Check("CheckSend", "Posts Messages");
    CheckBar = Check("CheckBar", "Barred");
    CheckDigest = Check("CheckDigest", "Receives Digests (multipart/mixed)");
    CheckAdmin = Check("CheckAdmin", "Administrator");
    CheckModerated = Check("CheckModerated", "Moderated");
    CheckSndBin = Check("CheckSndBin", "Post Binaries");
    CheckRecBin = Check("CheckRecBin", "Receives Binaries");
    CheckDigestMD = Check("CheckDigestMD", "Receives Digests (multipart/digest)");
    CheckDigestText = Check("CheckDigestText", "Receives Digests (text/plain)");
    CheckPublic = Check("CheckPublic", "Publicise Membership");
    CheckConceal = Check("CheckConceal", "Conceal Sender's Name");
    CheckSuspend = Check("CheckSuspend", "Suspended Account");
    auto* flags = Named(new QGroupBox(QStringLiteral("Flags")), "GroupFlags");
    auto* grid = new QGridLayout(flags);
    int index = 0;
    // FlagBoxes copies the pointers as they are now, so every check box must have been created
    // above. The boxes fill columns of seven: index 6 lands in row 6 of column 0, index 7
    // (Receives Binaries) in row 0 of column 1.
    for (const TFlagBox& entry : FlagBoxes()) {
        grid->addWidget(entry.m_Box, index % 7, index / 7);
        ++index;
    }
    auto* memberLayout = new QVBoxLayout(member);
    memberLayout->addLayout(fields);
    memberLayout->addWidget(flags);

    TabSheetStats = Named(new QWidget, "TabSheetStats");
    PageControl->addTab(TabSheetStats, QStringLiteral("Statistics"));
    EditJoin = Edit("EditJoin");
    EditPost = Edit("EditPost");
    EditCount = Edit("EditCount");
    for (QLineEdit* edit : {EditJoin, EditPost, EditCount})
        edit->setReadOnly(true);
    auto* stats = new QFormLayout(TabSheetStats);
    stats->addRow(Label("LabelJoin", "Subscriber joined on:"), EditJoin);
    stats->addRow(Label("LabelPost", "Subscriber last posted on:"), EditPost);
    stats->addRow(Label("LabelCount", "Messages posted to this group"), EditCount);

    auto* filterPage = Named(new QWidget, "TabSheetFilter");
    PageControl->addTab(filterPage, QStringLiteral("Filter Messages"));
    LabelFilterDesc =
        Label("LabelFilterDesc", "Specifying a filter will allow only matching messages to be "
                                 "distributed to this subscriber.");
    LabelFilterDesc->setWordWrap(true);
    auto* current = Named(new QGroupBox(QStringLiteral("Current Filter")), "GroupFilter");
    // This label also stores the current filter: ButtonEditClick and ApplySettings read its text
    // back.
    LabelFilter = Label("LabelFilter", kNoFilterConfigured);
    LabelFilter->setWordWrap(true);
    (new QVBoxLayout(current))->addWidget(LabelFilter);
    ButtonEdit = Button("ButtonEdit", "&Edit");
    auto* filterLayout = new QVBoxLayout(filterPage);
    filterLayout->addWidget(LabelFilterDesc);
    filterLayout->addWidget(current);
    filterLayout->addLayout(Row({ButtonEdit}));
    filterLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    connect(ButtonEdit, &QPushButton::clicked, this, [this] { ButtonEditClick(); });
    FormCreated();
}

// The one place that ties a box to its flag. A new flag needs an entry here to be laid out, loaded
// and saved, and the order of entries is the order on screen. The list is built afresh on each
// call.
std::vector<TFormPropertiesSubscriber::TFlagBox> TFormPropertiesSubscriber::FlagBoxes() const {
    return {{CheckReceive, storage::kSfRecipient}, {CheckSend, storage::kSfSender},
            {CheckBar, storage::kSfBarred},        {CheckDigest, storage::kSfDigest},
            {CheckAdmin, storage::kSfAdmin},       {CheckModerated, storage::kSfModerated},
            {CheckSndBin, storage::kSfSndBin},     {CheckRecBin, storage::kSfRecBin},
            {CheckDigestMD, storage::kSfDigestMD}, {CheckDigestText, storage::kSfDigestText},
            {CheckPublic, storage::kSfPublic},     {CheckConceal, storage::kSfConceal},
            {CheckSuspend, storage::kSfSuspended}};
}

// m_template implies exactly one record, so front() is valid here.
bool TFormPropertiesSubscriber::IsGuest() const {
    return m_template && m_records.front()->m_Name == "?";
}

void TFormPropertiesSubscriber::LoadSettings() {
    // A vector of plain pointers does not convert to a vector of const pointers, hence the copy.
    std::vector<const TSubscriber*> records(m_records.begin(), m_records.end());
    for (const TFlagBox& entry : FlagBoxes())
        SetFlagCheckBox(entry.m_Box, CombineFlagState(records, entry.m_Flag));
    // A template shows a fixed title in place of its name, and the other texts stay empty and
    // read-only. Having one record, it never shows a grey box.
    if (m_template) {
        const TSubscriber& record = *m_records.front();
        const bool guest = IsGuest();
        EditName->setText(guest ? QStringLiteral("Guest Settings")
                                : QStringLiteral("New Subscriber Settings"));
        for (QLineEdit* edit : {EditName, EditEmail, EditReply, EditDetails, EditPassword})
            edit->setReadOnly(true);
        // Must follow the general flag loop above, which would otherwise enable these boxes again.
        if (guest) {
            LabelFilterDesc->setText(QString::fromLatin1(kGuestFilterText));
            for (const TFlagBox& entry : FlagBoxes())
                if ((entry.m_Flag & kGuestDisabledFlags) != 0)
                    SetFlagCheckBox(entry.m_Box, 0);
        }
        platform::ui::SetTabShown(PageControl, TabSheetStats, false);
        m_filter = record.m_Filter;
        LabelFilter->setText(m_filter.empty() ? QString::fromLatin1(kNoFilterConfigured)
                                              : Q(m_filter));
        return;
    }
    const TSubscriber& first = *m_records.front();
    EditName->setText(Q(first.m_Name));
    EditEmail->setText(Q(first.m_Address));
    EditReply->setText(Q(first.m_ReplyTo));
    EditDetails->setText(Q(first.m_Details));
    EditPassword->setText(Q(first.m_Password));
    // The count shown is the sum over the selection: members with 12 and 30 messages show 42.
    std::int64_t posts = 0;
    for (const TSubscriber* record : m_records) {
        EditJoin->setText(Q(storage::FormatDateTime(kDateFormat, record->m_JoinDate)));
        EditPost->setText(Q(storage::FormatDateTime(kDateFormat, record->m_PostDate)));
        posts += record->m_Volume;
        m_filter = record->m_Filter;
        // Being read-only is what makes ApplySettings skip the name, so the "Multiple Subscribers
        // Selected" text cannot be stored. If all selected members share one name, the edit stays
        // writable and applies to all of them.
        if (record->m_Name != first.m_Name) {
            EditName->setReadOnly(true);
            EditName->setText(QStringLiteral("Multiple Subscribers Selected (%1)")
                                  .arg(static_cast<int>(m_records.size())));
        }
        // Comparing with the first record is enough to find any difference. An emptied edit is the
        // sign for ApplySettings to leave this field alone, and the same goes for the three texts
        // below.
        if (record->m_Address != first.m_Address)
            EditEmail->clear();
        if (record->m_ReplyTo != first.m_ReplyTo)
            EditReply->clear();
        if (record->m_Details != first.m_Details)
            EditDetails->clear();
        if (record->m_Password != first.m_Password)
            EditPassword->clear();
    }
    EditCount->setText(QString::number(posts));
    // With several members the placeholder appears even if their filters are equal, and the filter
    // editor then starts empty.
    if (m_records.size() > 1)
        LabelFilter->setText(QString::fromLatin1(kMultipleFilters));
    else
        LabelFilter->setText(m_filter.empty() ? QString::fromLatin1(kNoFilterConfigured)
                                              : Q(m_filter));
}

void TFormPropertiesSubscriber::ButtonEditClick() {
    std::string filter = LabelFilter->text().toStdString();
    // Keeps a placeholder from reaching the editor as if it were a filter.
    if (!HasCondition(filter))
        filter.clear();
    const QString caption = windowTitle();
    // Uses the part of the title between the first '(' and the last ')', so "Properties (a (b))"
    // gives "a (b)". Without such a pair the whole title is used.
    const qsizetype open = caption.indexOf(QLatin1Char('('));
    const qsizetype close = caption.lastIndexOf(QLatin1Char(')'));
    const std::string editorCaption = open >= 0 && close > open
                                          ? caption.mid(open + 1, close - open - 1).toStdString()
                                          : caption.toStdString();
    m_filterEdited = EditFilter(editorCaption, filter);
    // A result without '=' is shown as the placeholder, which ApplySettings turns back into an
    // empty filter.
    if (m_filterEdited)
        LabelFilter->setText(HasCondition(filter) ? Q(filter)
                                                  : QString::fromLatin1(kNoFilterConfigured));
}

void TFormPropertiesSubscriber::ApplySettings() {
    const std::string label = LabelFilter->text().toStdString();
    const std::string filter = HasCondition(label) ? label : std::string();
    const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
    for (TSubscriber* record : m_records) {
        // Without an edit each member keeps its own filter, which matters when the label reads
        // "Multiple filters".
        if (m_filterEdited)
            record->m_Filter = filter;
        // Only the filter and flags of a template are written. Its name must stay "*" or "?",
        // since the constructor recognises a template by it, while the edit holds a display title.
        if (m_template) {
            // A disabled box of the guest is clear: those flags are cleared.
            for (const TFlagBox& entry : FlagBoxes())
                record->SetFlag(entry.m_Flag, entry.m_Box->isEnabled() &&
                                                  entry.m_Box->checkState() == Qt::Checked);
            continue;
        }
        if (!EditName->isReadOnly())
            record->m_Name = text(EditName);
        // An empty edit means "keep", also for a single member, so this dialog cannot blank a
        // stored address. The texts below follow the same rule.
        if (!EditEmail->text().isEmpty())
            record->m_Address = text(EditEmail);
        if (!EditReply->text().isEmpty())
            record->m_ReplyTo = text(EditReply);
        if (!EditDetails->text().isEmpty())
            record->m_Details = text(EditDetails);
        if (!EditPassword->text().isEmpty())
            record->m_Password = text(EditPassword);
        // A grey box matches neither branch, so each member keeps its own flag.
        for (const TFlagBox& entry : FlagBoxes()) {
            if (entry.m_Box->checkState() == Qt::Checked)
                record->SetFlag(entry.m_Flag, true);
            else if (entry.m_Box->checkState() == Qt::Unchecked)
                record->SetFlag(entry.m_Flag, false);
        }
    }
}

// LoadSettings calls front() on the list, so an empty selection must be turned away here.
bool EditSubscribers(const std::vector<TSubscriber*>& members) {
    if (members.empty())
        return false;
    TFormPropertiesSubscriber form(members);
    return form.Execute();
}

// The form decides by the record's name, not by this entry point: a record named other than "*" or
// "?" would open as an ordinary member.
bool EditSubscriberTemplate(TSubscriber& record) {
    TFormPropertiesSubscriber form({&record});
    return form.Execute();
}

} // namespace vorlix::console
