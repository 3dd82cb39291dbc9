// progress.cpp - the progress window.
#include "console/progress.h"

#include "platform/ui/application.h"
#include "platform/ui/controls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vorlix::console {

// Shows how far a long operation has come and takes a request to stop it. The free functions pass
// each call on to the window that FormProgress points to, and without one they move no bar, though
// ShowProgress still clears the cancel flag. ShowProgress has to come first, because it stores the
// range from which SetProgressPosition works out the percentage. The flag lives outside the
// window, so ProgressCancelled can be asked with or without one.
TFormProgress* FormProgress = nullptr;

namespace {

bool g_cancelled = false;

} // namespace

TFormProgress::TFormProgress(QWidget* parent) : QDialog(parent) {
    FormProgress = this;
    setObjectName(QStringLiteral("FormProgress"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    LabelDescription = new QLabel(this);
    LabelDescription->setObjectName(QStringLiteral("LabelDescription"));
    LabelDescription->setAlignment(Qt::AlignCenter);
    LabelDescription->setWordWrap(true);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    Button = new QPushButton(QStringLiteral("&Cancel"), this);
    Button->setObjectName(QStringLiteral("Button"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // The click neither hides the window nor stops the work; it is noticed when the caller next
    // asks ProgressCancelled.
    connect(Button, &QPushButton::clicked, this, [] { g_cancelled = true; });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelDescription, 1);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
    resize(platform::ui::ScalePixels(336), platform::ui::ScalePixels(109));
}

TFormProgress::~TFormProgress() {
    // If a later window has taken over the pointer, destroying this one must leave it alone.
    if (FormProgress == this) {
        FormProgress = nullptr;
    }
}

void TFormProgress::ShowProgress(int minimum, int maximum, const std::string& text,
                                 bool cancelShown, const std::string& caption) {
    g_cancelled = false;
    m_minimum = minimum;
    // Keeps the span at 1 or more, since SetProgressPosition divides by it.
    m_maximum = maximum > minimum ? maximum : minimum + 1;
    LabelDescription->setText(QString::fromStdString(text));
    setWindowTitle(QString::fromStdString(caption));
    Button->setVisible(cancelShown);
    ProgressBar->setValue(0);
    show();
    raise();
    platform::ui::TApplication::ProcessMessages();
}

void TFormProgress::SetProgressPosition(int position) {
    // Widened to 64 bits before subtracting, so neither the difference nor the product with 100
    // overflows an int. With the range 200 to 600, position 300 gives 100 * 100 / 400 = 25.
    const long long span = static_cast<long long>(m_maximum) - m_minimum;
    ProgressBar->setValue(
        static_cast<int>((static_cast<long long>(position) - m_minimum) * 100 / span));
    platform::ui::TApplication::ProcessMessages();
}

void TFormProgress::HideProgress() {
    hide();
}

void ShowProgress(int minimum, int maximum, const std::string& text, bool cancelShown,
                  const std::string& caption) {
    // Cleared here too, so that without a window an old cancel does not end the next operation.
    g_cancelled = false;
    if (FormProgress != nullptr) {
        FormProgress->ShowProgress(minimum, maximum, text, cancelShown, caption);
    }
}

void SetProgressPosition(int position) {
    if (FormProgress != nullptr) {
        FormProgress->SetProgressPosition(position);
    }
}

void HideProgress() {
    if (FormProgress != nullptr) {
        FormProgress->HideProgress();
    }
}

bool ProgressCancelled() {
    return g_cancelled;
}

} // namespace vorlix::console
