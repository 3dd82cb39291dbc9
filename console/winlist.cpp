// winlist.cpp - the list of open windows.
#include "console/winlist.h"

#include "console/openwindows.h"
#include "platform/ui/controls.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {
namespace {

QWidget* WindowOf(const QListWidgetItem* item) {
    return item != nullptr ? item->data(Qt::UserRole).value<QPointer<QWidget>>().data() : nullptr;
}

} // namespace

TFormWindowList::TFormWindowList(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormWindowList"));
    setWindowTitle(QStringLiteral("List of open windows"));
    ListBox = new QListWidget(this);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ButtonView = new QPushButton(QStringLiteral("&View"), this);
    ButtonView->setObjectName(QStringLiteral("ButtonView"));
    ButtonView->setEnabled(false);
    ButtonClose = new QPushButton(QStringLiteral("&Close"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setEnabled(false);
    ButtonDone = new QPushButton(QStringLiteral("&Done"), this);
    ButtonDone->setObjectName(QStringLiteral("ButtonDone"));
    connect(ButtonView, &QPushButton::clicked, this, [this] { accept(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(ButtonDone, &QPushButton::clicked, this, [this] { reject(); });
    connect(ListBox, &QListWidget::itemSelectionChanged, this, [this] { ListBoxClick(); });

    for (QWidget* window : ListOpenWindows()) {
        auto* item = new QListWidgetItem(window->windowTitle(), ListBox);
        item->setData(Qt::UserRole, QVariant::fromValue(QPointer<QWidget>(window)));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonView);
    buttons->addWidget(ButtonClose);
    buttons->addWidget(ButtonDone);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox, 1);
    layout->addLayout(buttons);
    resize(platform::ui::ScalePixels(275), platform::ui::ScalePixels(300));
}

QWidget* TFormWindowList::CurrentWindow() const {
    return WindowOf(ListBox->currentItem());
}

void TFormWindowList::ListBoxClick() {
    const auto selected = ListBox->selectedItems().size();
    ButtonView->setEnabled(selected == 1);
    ButtonClose->setEnabled(selected > 0);
}

void TFormWindowList::ButtonCloseClick() {
    for (int row = ListBox->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = ListBox->item(row);
        if (!item->isSelected()) {
            continue;
        }
        if (QWidget* window = WindowOf(item)) {
            window->close();
        }
        delete ListBox->takeItem(row);
    }
    ListBoxClick();
}

QWidget* ChooseOpenWindow() {
    TFormWindowList form;
    if (form.exec() != QDialog::Accepted) {
        return nullptr;
    }
    return form.CurrentWindow();
}

} // namespace vorlix::console
