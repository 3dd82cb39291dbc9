// propdialog.cpp - the property-dialog pattern.
#include "console/propdialog.h"

#include "console/helppages.h"
#include "console/openwindows.h"
#include "platform/registry.h"
#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QShortcut>
#include <QVariant>

namespace vorlix::console {
namespace {

// Runs a property dialog from loading to applying and gives its widgets their Tags, product name
// and help. Execute fills the controls, waits in the modal loop and applies only after an accepted
// close, which accept allows once ValidateSettings agrees. A derived form calls FormCreated last
// in its constructor, because the text replacement reaches only widgets that already exist.
// Showing and hiding the dialog keep the list of open windows up to date.
constexpr const char* kTagProperty = "Tag";

QString WithProductName(QString text) {
    return text.replace(QStringLiteral("%s"), QString::fromUtf8(platform::kProductName));
}

} // namespace

void SetTag(QWidget* widget, int tag) {
    widget->setProperty(kTagProperty, tag);
}

int TagOf(const QWidget* widget) {
    // A property that was never set converts to 0, which HelpTopic takes as "no topic here".
    return widget->property(kTagProperty).toInt();
}

void ReplaceProductName(QWidget* window) {
    window->setWindowTitle(WithProductName(window->windowTitle()));
    // The search is recursive, so labels inside pages and group boxes are found as well.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        label->setText(WithProductName(label->text()));
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        button->setText(WithProductName(button->text()));
    }
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        group->setTitle(WithProductName(group->title()));
    }
    for (QTabWidget* pages : window->findChildren<QTabWidget*>()) {
        for (int i = 0; i < pages->count(); ++i) {
            pages->setTabText(i, WithProductName(pages->tabText(i)));
        }
    }
}

TPropertyDialog::TPropertyDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { ButtonHelpClick(); });
}

TPropertyDialog::~TPropertyDialog() {
    // By the time the QDialog destructor hides a window that is still visible, the hideEvent below
    // is no longer reached, so the entry has to be removed here.
    UnregisterOpenWindow(this);
}

bool TPropertyDialog::Execute() {
    // Loading on each run makes a reused form show current values, not those left from a cancelled
    // run.
    LoadSettings();
    if (exec() != QDialog::Accepted) {
        return false;
    }
    ApplySettings();
    return true;
}

int TPropertyDialog::HelpTopic() const {
    if (const auto* pages = findChild<QTabWidget*>()) {
        // A form with no current page, or whose page has Tag 0, falls back to its own Tag. The
        // filter editor tags only its page, so its topic is found here.
        if (const QWidget* page = pages->currentWidget(); page != nullptr && TagOf(page) != 0) {
            return TagOf(page);
        }
    }
    return TagOf(this);
}

void TPropertyDialog::ButtonHelpClick() {
    ShowWindowHelp(this, HelpTopic());
}

void TPropertyDialog::accept() {
    // Overriding accept puts the check on each path that ends in it, the default button pressed by
    // Enter included. A refusal leaves the modal loop running.
    if (ValidateSettings()) {
        QDialog::accept();
    }
}

QHBoxLayout* TPropertyDialog::CreateStandardButtons() {
    ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonHelp = new QPushButton(QStringLiteral("&Help"), this);
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    connect(ButtonOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    // The row has no parent yet; the caller must add it to a layout, which then owns it. The
    // buttons already belong to the dialog.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ButtonOK);
    row->addWidget(ButtonCancel);
    row->addWidget(ButtonHelp);
    return row;
}

void TPropertyDialog::FormCreated() {
    ReplaceProductName(this);
    platform::ui::FitTabCaptions(this);
}

void TPropertyDialog::showEvent(QShowEvent* event) {
    // Loading may have added or shown pages since creation.
    platform::ui::FitTabCaptions(this);
    QDialog::showEvent(event);
    RegisterOpenWindow(this);
}

void TPropertyDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    UnregisterOpenWindow(this);
}

} // namespace vorlix::console
