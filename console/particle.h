// particle.h - the article dialog "Article Properties" (TFormPropertiesArticle): one stored
// news article's poster, subject, date and newsgroups, read from its header, with a line that
// tells whether it waits in the news outbox or is there for readers. An entry that cannot be
// opened shows nothing. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QListWidget>

#include <string>

namespace vorlix::storage {
class TAFSDirectory;
}

namespace vorlix::console {

class TFormPropertiesArticle : public TPropertyDialog {
public:
    static constexpr const char* kAwaitingDispatch =
        "This is a news article currently stored in the database.  It is awaiting dispatch to a "
        "remote news server";
    static constexpr const char* kAvailable =
        "This is a news article currently stored in the database.  It is available for reading "
        "by news user agents.";

    explicit TFormPropertiesArticle(QWidget* parent = nullptr);

    // Reads the entry's header from the store; false (nothing shown) when it cannot be opened.
    bool LoadArticle(storage::TAFSDirectory& store, const std::string& entry);

    QLabel* LabelDescription = nullptr;
    QLabel* LabelPoster = nullptr;
    QLabel* LabelSubject = nullptr;
    QLabel* LabelWritten = nullptr;
    QListWidget* ListNewsgroups = nullptr;
};

// Shows the article's properties modally; nothing when it cannot be opened.
void ShowArticleProperties(storage::TAFSDirectory& store, const std::string& entry);

} // namespace vorlix::console
