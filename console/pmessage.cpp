// pmessage.cpp - the message properties dialog.
#include "console/pmessage.h"

#include "storage/afs.h"
#include "storage/mailbase.h"
#include "storage/msgs.h"

#include <QFormLayout>
#include <QVBoxLayout>

namespace vorlix::console {

// Shows a stored message's sender, main header fields and recipients on one page, without changing
// anything. The constructor creates empty labels and hides Cancel; LoadMessage then reads the
// message and fills them. ShowMessageProperties joins the two and opens the dialog only if the
// message could be loaded.
TFormPropertiesMessage::TFormPropertiesMessage(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormPropertiesMessage"));
    setWindowTitle(QStringLiteral("Message Properties"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheetDetails"));
    SetTag(page, kHelpMessageDetails);
    PageControl->addTab(page, QStringLiteral("Message Details"));

    auto* fields = new QFormLayout(page);
    // Takes the pointer by reference, so each call both creates the label and sets the matching
    // member, which LoadMessage uses later.
    const auto field = [&](QLabel*& label, const char* name, const char* caption) {
        label = new QLabel(page);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fields->addRow(QString::fromLatin1(caption), label);
    };
    field(LabelSource, "LabelSource", "Source:");
    field(LabelSender, "LabelSender", "Sender:");
    field(LabelFrom, "LabelFrom", "From:");
    field(LabelReply, "LabelReply", "Reply-To:");
    field(LabelSubject, "LabelSubject", "Subject:");
    field(LabelWritten, "LabelWritten", "Written:");
    ListBoxRecipients = new QListWidget(page);
    ListBoxRecipients->setObjectName(QStringLiteral("ListBoxRecipients"));
    fields->addRow(QStringLiteral("Recipients:"), ListBoxRecipients);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    // Read-only: nothing to cancel.
    ButtonCancel->hide();
    FormCreated();
}

// Returns false before touching any control if the message cannot be loaded. The message object
// lives only for this call, since the controls receive copies of its text.
bool TFormPropertiesMessage::LoadMessage(storage::TAFSDirectory& store, const std::string& name) {
    const std::unique_ptr<storage::TMailMessage> message =
        storage::LoadMessageFromDirectory(store, name, false);
    if (!message) {
        return false;
    }
    const auto headerField = [&](const char* fieldName) {
        return QString::fromStdString(
            storage::GetHeaderField(fieldName, &message->GetHeaderLines()));
    };
    // Source comes from the message's own sender value and Sender from the SENDER header line, so
    // the two can differ.
    LabelSource->setText(QString::fromStdString(message->GetSender()));
    LabelSender->setText(headerField("SENDER"));
    LabelFrom->setText(headerField("FROM"));
    LabelReply->setText(headerField("REPLY-TO"));
    LabelSubject->setText(headerField("SUBJECT"));
    LabelWritten->setText(headerField("DATE"));
    // Cleared first, so that loading a second message does not add to the recipients of the first.
    ListBoxRecipients->clear();
    const platform::TStringList& recipients = message->GetRecipients();
    for (int i = 0; i < recipients.Count(); ++i) {
        ListBoxRecipients->addItem(QString::fromStdString(recipients.Get(i)));
    }
    return true;
}

void ShowMessageProperties(storage::TAFSDirectory& store, const std::string& name) {
    TFormPropertiesMessage form;
    // A message that cannot be loaded, for example one deleted meanwhile, opens no dialog and
    // reports nothing to the caller.
    if (form.LoadMessage(store, name)) {
        form.Execute();
    }
}

} // namespace vorlix::console
