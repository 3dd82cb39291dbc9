// particle.cpp - the article dialog.
#include "console/particle.h"

#include "platform/stringlist.h"
#include "storage/afs.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <QFormLayout>
#include <QVBoxLayout>

namespace vorlix::console {
namespace {

// The dialog is a page of labels, built once by the constructor and filled from the header of one
// stored message. ShowArticleProperties keeps the form on the stack, has LoadArticle fill it and
// runs it only when that worked, so a failed load shows no window. Value makes the labels plain
// text, so a sender or subject that looks like markup appears as written.
QLabel* Value(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TFormPropertiesArticle::TFormPropertiesArticle(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormPropertiesArticle"));
    setWindowTitle(QStringLiteral("Article Properties"));
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl"));
    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("TabSheetDetails"));
    LabelDescription = Value("LabelDescription");
    LabelDescription->setWordWrap(true);
    LabelPoster = Value("LabelPoster");
    LabelSubject = Value("LabelSubject");
    LabelWritten = Value("LabelWritten");
    ListNewsgroups = new QListWidget;
    ListNewsgroups->setObjectName(QStringLiteral("ListNewsgroups"));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Poster"), LabelPoster);
    fields->addRow(QStringLiteral("Subject"), LabelSubject);
    fields->addRow(QStringLiteral("Written"), LabelWritten);
    fields->addRow(QStringLiteral("Newsgroups"), ListNewsgroups);
    auto* pageLayout = new QVBoxLayout(details);
    pageLayout->addWidget(LabelDescription);
    pageLayout->addLayout(fields);
    pages->addTab(details, QStringLiteral("Article Details"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(CreateStandardButtons());
    // There is nothing on this page to discard, so the second standard button is not offered.
    ButtonCancel->hide();
    FormCreated();
}

bool TFormPropertiesArticle::LoadArticle(storage::TAFSDirectory& store, const std::string& entry) {
    std::unique_ptr<storage::TMailMessage> message;
    try {
        // The existence test stands inside the try as well, so a store that throws here gives the
        // same false as a missing entry.
        if (entry.empty() || !store.FileExists(entry))
            return false;
        message = storage::TMailMessage::CreateFromDirectory(store, false, entry);
    } catch (const std::exception&) {
        return false;
    }
    if (!message)
        return false;
    const platform::TStrings* header = &message->GetHeaderLines();
    // Lower-cased because find tells cases apart: a store under News\OutBox still counts as the
    // outbox. The store's path decides, not the message.
    const std::string path = storage::LowerCase(store.StorePath());
    LabelDescription->setText(QString::fromLatin1(
        path.find("\\outbox") != std::string::npos ? kAwaitingDispatch : kAvailable));
    LabelPoster->setText(QString::fromStdString(storage::GetHeaderField("From", header)));
    LabelSubject->setText(QString::fromStdString(storage::GetHeaderField("Subject", header)));
    LabelWritten->setText(QString::fromStdString(storage::GetHeaderField("Date", header)));
    ListNewsgroups->clear();
    const std::string groups = storage::GetHeaderField("Newsgroups", header);
    std::size_t from = 0;
    // The test is <= so that an empty last piece ends the loop normally. "a.b, c.d" gives "a.b",
    // then " c.d", trimmed; "a.b," leaves from at 4, the size, where substr yields an empty piece
    // that is skipped.
    while (from <= groups.size()) {
        const std::size_t comma = groups.find(',', from);
        const std::string group = storage::Trim(
            groups.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!group.empty())
            ListNewsgroups->addItem(QString::fromStdString(group));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return true;
}

void ShowArticleProperties(storage::TAFSDirectory& store, const std::string& entry) {
    TFormPropertiesArticle form;
    if (!form.LoadArticle(store, entry))
        return;
    form.Execute();
}

} // namespace vorlix::console
