// msgview.cpp - the message and text viewer.
#include "console/msgview.h"

#include "console/openwindows.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "storage/msgs.h"

#include <QVBoxLayout>

namespace vorlix::console {

// Turns a list of lines into text in a window of its own. ShowMessageViewer collects a message's
// lines and hands them to ShowTextViewer, which creates the viewer, sets its title and text and
// only then shows it. Showing runs showEvent, which registers the window; hiding or destroying it
// unregisters it.
TFormViewMessage::TFormViewMessage(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("FormViewMessage"));
    // Closing deletes the object, so a viewer has to be made with new, and a pointer kept by a
    // caller is no longer valid after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette colours = Memo->palette();
    colours.setColor(QPalette::Base, QColor(192, 192, 192));
    colours.setColor(QPalette::Text, Qt::black);
    Memo->setPalette(colours);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(platform::ui::ScalePixels(12));
    Memo->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo);
    resize(platform::ui::ScalePixels(598), platform::ui::ScalePixels(300));
}

TFormViewMessage::~TFormViewMessage() {
    // A window destroyed while still visible is hidden by the QWidget destructor, when this
    // class's hideEvent can no longer run. After a normal close this is the second call for the
    // same window.
    UnregisterOpenWindow(this);
}

void TFormViewMessage::SetLines(const platform::TStrings& lines) {
    QStringList text;
    text.reserve(lines.Count());
    for (int i = 0; i < lines.Count(); ++i) {
        text.append(QString::fromStdString(lines.Get(i)));
    }
    // Replaces any earlier text in one step; the newline goes between lines, not after the last.
    Memo->setPlainText(text.join(QLatin1Char('\n')));
}

void TFormViewMessage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RegisterOpenWindow(this);
}

void TFormViewMessage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UnregisterOpenWindow(this);
}

TFormViewMessage* ShowMessageViewer(const std::string& name, const storage::TMailMessage& message) {
    platform::TStringList lines;
    // The list may be local because SetLines copies its text into the memo before this routine
    // returns.
    message.GetLines(lines);
    return ShowTextViewer("Message (" + name + ")", lines);
}

TFormViewMessage* ShowTextViewer(const std::string& title, const platform::TStrings& lines) {
    auto* viewer = new TFormViewMessage;
    viewer->setWindowTitle(QString::fromStdString(title));
    viewer->SetLines(lines);
    viewer->show();
    return viewer;
}

} // namespace vorlix::console
