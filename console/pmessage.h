// pmessage.h - TFormPropertiesMessage, the read-only "Message Properties" of a stored message:
// the envelope sender ("Source"), the header fields Sender, From, Reply-To, Subject and Date
// ("Written"), and the envelope recipients. Only the envelope and header are read. Main thread
// only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QListWidget>

#include <string>

namespace vorlix::storage {
class TAFSDirectory;
}

namespace vorlix::console {

class TFormPropertiesMessage : public TPropertyDialog {
public:
    static constexpr int kHelpMessageDetails = 21500;

    explicit TFormPropertiesMessage(QWidget* parent = nullptr);

    // Reads the entry's envelope and header into the controls; false (nothing read) when the
    // entry cannot be opened.
    bool LoadMessage(storage::TAFSDirectory& store, const std::string& name);

    QTabWidget* PageControl = nullptr;
    QLabel* LabelSource = nullptr;
    QLabel* LabelSender = nullptr;
    QLabel* LabelFrom = nullptr;
    QLabel* LabelReply = nullptr;
    QLabel* LabelSubject = nullptr;
    QLabel* LabelWritten = nullptr;
    QListWidget* ListBoxRecipients = nullptr;
};

// Shows the dialog modally for the entry; nothing when the entry cannot be opened.
void ShowMessageProperties(storage::TAFSDirectory& store, const std::string& name);

} // namespace vorlix::console
