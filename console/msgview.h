// msgview.h - TFormViewMessage, the read-only viewer of a stored message ("&View Message") or
// of any text ("(DEBUG) MX Cache"): the lines in a fixed-pitch memo on a silver ground. A viewer
// is shown without waiting, frees itself when closed, and is in the main form's list of open
// windows while shown; any number may be open at once. Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <string>

namespace vorlix::platform {
class TStrings;
}
namespace vorlix::storage {
class TMailMessage;
}

namespace vorlix::console {

class TFormViewMessage : public QWidget {
public:
    explicit TFormViewMessage(QWidget* parent = nullptr);
    ~TFormViewMessage() override;

    void SetLines(const platform::TStrings& lines);

    QPlainTextEdit* Memo = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

// A new viewer "Message (" + name + ")" of the message's lines, header then body; returned
// shown (it owns itself).
TFormViewMessage* ShowMessageViewer(const std::string& name, const storage::TMailMessage& message);
// A new viewer of the lines under the title.
TFormViewMessage* ShowTextViewer(const std::string& title, const platform::TStrings& lines);

} // namespace vorlix::console
