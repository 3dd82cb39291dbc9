// propfilter.cpp - the filter editor.
#include "console/propfilter.h"

#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "storage/mailbase.h"
#include "storage/misc.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vorlix::console {
namespace {

// Edits a filter string as rows of field and value plus a match mode. LoadFilter splits the string
// into the controls and remembers both the string and the resulting texts; FilterString builds a
// new string from the controls, or returns the remembered one when it was not of the format and
// nothing was edited. Loading, clearing and entering or leaving a row end in LayoutRows, which
// settles the visible rows, their widths and which values can be typed. The sizes here are
// unscaled and go through ScalePixels before use.
constexpr int kComboWidth = 115;
constexpr int kEditLeft = 117;
constexpr int kEditWidth = 175;
// 18 less than the full width, which leaves the right edge of the row panel free for the scroll
// bar.
constexpr int kEditWidthWithScrollBar = 157;
constexpr int kRowHeight = 21;

// The match modes by ComboMatch index, as written in the mode word.
const char* const kModeWords[] = {"Any", "All", "~Any", "~All"};

// Suggestions only: the combo boxes are editable, so a field name outside this list can be typed
// and is written back.
const char* const kFieldNames[] = {
    "Sender",     "From",      "To",       "Cc",          "Bcc",        "Organisation",
    "Newsgroups", "Subject",   "Reply-To", "Return-Path", "Message-ID", "Return-Receipt-To",
    "Received",   "#size",     "#body",    "#minrcpts",   "#maxrcpts",  "#minsize",
    "#maxsize",   "#priority",
};

// What the format cannot carry: ";" and "=" anywhere; in a field also blanks, "*" and "?".
std::string Carriable(const std::string& text, bool field) {
    std::string kept;
    for (char c : text) {
        // ";" separates conditions and "=" separates field from value, so either one inside a text
        // would split it wrongly on the next load. The field "Reply To*" becomes "ReplyTo", while
        // the value "a=b *" becomes "ab *" and keeps its blank and star.
        const bool refused =
            c == ';' || c == '=' || (field && (c == ' ' || c == '\t' || c == '*' || c == '?'));
        if (!refused) {
            kept += c;
        }
    }
    return kept;
}

std::string TextOf(const QComboBox* combo) {
    return combo->currentText().toStdString();
}

std::string TextOf(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

bool IsFilterOfEditorFormat(const std::string& filter) {
    if (filter.empty()) {
        return true;
    }
    // Only the word before the first blank is judged, not the conditions after it: "(any) Subject"
    // passes, while "(Any)" without a blank does not.
    const std::size_t blank = filter.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    const std::string word = filter.substr(0, blank);
    for (const char* mode : kModeWords) {
        if (platform::SameText(word, std::string("(") + mode + ")")) {
            return true;
        }
    }
    return false;
}

TFormPropertiesFilter::TFormPropertiesFilter(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormPropertiesFilter"));
    setWindowTitle(QStringLiteral("Filter"));

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    TabSheetFilter = new QWidget;
    TabSheetFilter->setObjectName(QStringLiteral("TabSheetFilter"));
    // The Tag sits on the page and not on the form; HelpTopic looks at the active page first.
    SetTag(TabSheetFilter, kHelpContext);
    PageControl->addTab(TabSheetFilter, QStringLiteral("Filter Settings"));

    LabelDescription = new QLabel(
        QStringLiteral("This filter can be used to select articles or email messages. Articles "
                       "or messages with field contents that do not match any of the criteria "
                       "are filtered out."),
        TabSheetFilter);
    LabelDescription->setObjectName(QStringLiteral("LabelDescription"));
    LabelDescription->setWordWrap(true);
    LabelCriteria = new QLabel(QStringLiteral("Filter Criteria"), TabSheetFilter);
    LabelCriteria->setObjectName(QStringLiteral("LabelCriteria"));

    // FormCreate: the rows at fixed places of the scroll box, 23 pixels apart.
    ScrollBox = new QScrollArea(TabSheetFilter);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setWidgetResizable(false);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are placed by geometry without a layout, so hiding one does not move the others.
    m_rowPanel = new QWidget;
    m_rowPanel->setObjectName(QStringLiteral("RowPanel"));
    QStringList fields;
    for (const char* name : kFieldNames) {
        fields << QString::fromLatin1(name);
    }
    for (int i = 0; i < kRows; ++i) {
        const int top = platform::ui::ScalePixels(kRowPitch * i);
        auto* combo = new QComboBox(m_rowPanel);
        combo->setObjectName(QStringLiteral("ComboBox%1").arg(i + 1));
        combo->setEditable(true);
        // Otherwise pressing Enter would add the typed text to the drop-down list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(fields);
        // Adding items to an empty combo box selects the first one. Without this reset each row
        // would start as "Sender" and count as filled in RowsShown.
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
        combo->setGeometry(0, top, platform::ui::ScalePixels(kComboWidth),
                           platform::ui::ScalePixels(kRowHeight));
        auto* edit = new QLineEdit(m_rowPanel);
        edit->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
        edit->setGeometry(platform::ui::ScalePixels(kEditLeft), top,
                          platform::ui::ScalePixels(kEditWidth),
                          platform::ui::ScalePixels(kRowHeight));
        ComboBoxes[static_cast<size_t>(i)] = combo;
        Edits[static_cast<size_t>(i)] = edit;
        // Connected only after both arrays hold the row, because the handler looks the controls up
        // by index.
        connect(combo, &QComboBox::editTextChanged, this, [this, i] { ComboBoxChange(i); });
        platform::ui::InstallEnterExitHooks(
            combo, [this, combo] { SettingExit(combo); }, [this, combo] { SettingExit(combo); });
        platform::ui::InstallEnterExitHooks(
            edit, [this, edit] { SettingExit(edit); }, [this, edit] { SettingExit(edit); });
    }
    ScrollBox->setWidget(m_rowPanel);
    // The scroll box matches neither cast in SettingExit, so for it the hook just lays the rows
    // out again.
    platform::ui::InstallEnterExitHooks(
        ScrollBox, [this] { SettingExit(ScrollBox); }, [this] { SettingExit(ScrollBox); });
    // The frame takes space on both sides. Adding it twice leaves an inside of 292 by 138 unscaled
    // pixels, exactly six rows of 23.
    const int frame = 2 * ScrollBox->frameWidth();
    ScrollBox->setFixedSize(platform::ui::ScalePixels(kEditLeft + kEditWidth) + frame,
                            platform::ui::ScalePixels(kRowPitch * kVisibleRows) + frame);

    LabelMatch = new QLabel(QStringLiteral("Match"), TabSheetFilter);
    LabelMatch->setObjectName(QStringLiteral("LabelMatch"));
    ComboMatch = new QComboBox(TabSheetFilter);
    ComboMatch->setObjectName(QStringLiteral("ComboMatch"));
    // The order must match kModeWords, because FilterString uses the index directly: "None" is
    // index 2 and is written as "~Any".
    ComboMatch->addItems({QStringLiteral("Any"), QStringLiteral("All"), QStringLiteral("None"),
                          QStringLiteral("Not All")});
    ButtonClear = new QPushButton(QStringLiteral("Clear"), TabSheetFilter);
    ButtonClear->setObjectName(QStringLiteral("ButtonClear"));
    connect(ButtonClear, &QPushButton::clicked, this, [this] { ButtonClearClick(); });

    auto* matchRow = new QHBoxLayout;
    matchRow->addWidget(LabelMatch);
    matchRow->addWidget(ComboMatch);
    matchRow->addStretch();
    matchRow->addWidget(ButtonClear);
    auto* page = new QVBoxLayout(TabSheetFilter);
    page->addWidget(LabelDescription);
    page->addWidget(LabelCriteria);
    page->addWidget(ScrollBox);
    page->addLayout(matchRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Needs the rows and the scroll box in place. It hides all rows but the first, as the form is
    // still empty.
    LayoutRows();
    FormCreated();
}

bool TFormPropertiesFilter::EditFilterString(std::string& filter) {
    // The caller's string is borrowed for the length of the run. Clearing the pointer afterwards
    // turns LoadSettings and ApplySettings into no-ops, so a later Execute cannot touch a string
    // that may be gone.
    m_filter = &filter;
    const bool ok = Execute();
    m_filter = nullptr;
    return ok;
}

void TFormPropertiesFilter::LoadSettings() {
    if (m_filter != nullptr) {
        LoadFilter(*m_filter);
    }
}

void TFormPropertiesFilter::ApplySettings() {
    if (m_filter != nullptr) {
        *m_filter = FilterString();
    }
}

void TFormPropertiesFilter::LoadFilter(const std::string& filter) {
    // Kept unchanged so that FilterString can return it byte for byte.
    m_loaded = filter;
    m_loadedOfFormat = IsFilterOfEditorFormat(filter);
    // The mode word: the first word, its text in parentheses; it and the blank after it go.
    const std::string word = storage::FirstToken(filter, " ");
    const std::string mode = storage::LowerCase(storage::ExtractEnclosed(word, '(', ')'));
    // The 3 stands for the two parentheses and the blank. For "(~Any) Subject = x" the mode "~any"
    // has 4 characters, so the cut is 7 and "Subject = x" remains. For "(~Any) " the cut equals
    // the length and the rest is empty.
    const std::size_t cut = mode.size() + 3;
    const std::string rest = cut < filter.size() ? filter.substr(cut) : std::string();
    int match = 0;
    // The index is built from two parts: 1 for "all", plus 2 for "~". So "~all" gives 3, "Not
    // All"; a word with neither part stays at 0, "Any".
    if (mode.find("any") == std::string::npos && mode.find("all") != std::string::npos) {
        match = 1;
    }
    if (mode.find('~') != std::string::npos) {
        match += 2;
    }
    ComboMatch->setCurrentIndex(match);

    platform::TStringList pieces;
    storage::SplitQuoted(rest, pieces, ";");
    // Runs over all rows, not just the pieces found, so that texts from an earlier load are
    // emptied.
    for (int i = 0; i < kRows; ++i) {
        QString field;
        QString value;
        if (i < pieces.Count()) {
            const std::string piece = pieces.Get(i);
            field = QString::fromStdString(storage::Trim(storage::FirstToken(piece, "=")));
            value = QString::fromStdString(storage::Trim(storage::LastToken(piece, "=")));
        }
        ComboBoxes[static_cast<size_t>(i)]->setEditText(field);
        Edits[static_cast<size_t>(i)]->setText(value);
    }
    LayoutRows();
    // Taken from the controls after filling them, not from the string, so whatever the split or
    // the controls changed does not count as an edit.
    m_loadedTexts = CurrentTexts();
}

TFormPropertiesFilter::TRowTexts TFormPropertiesFilter::CurrentTexts() const {
    TRowTexts texts;
    for (int i = 0; i < kRows; ++i) {
        // Field and value alternate, row by row. The texts are taken raw, so even an added blank
        // makes the comparison in FilterString see an edit.
        texts.texts.push_back(TextOf(ComboBoxes[static_cast<size_t>(i)]));
        texts.texts.push_back(TextOf(Edits[static_cast<size_t>(i)]));
    }
    texts.match = ComboMatch->currentIndex();
    return texts;
}

std::string TFormPropertiesFilter::FilterString() const {
    // A string of the format is always rebuilt, even when unedited, so its mode word and spacing
    // come out in the standard form: "(any) Subject=x" becomes "(Any) Subject = x".
    if (!m_loadedOfFormat && !m_loaded.empty() && CurrentTexts() == m_loadedTexts) {
        return m_loaded;
    }
    std::vector<std::string> conditions;
    for (int i = 0; i < kRows; ++i) {
        const std::string field =
            storage::Trim(Carriable(TextOf(ComboBoxes[static_cast<size_t>(i)]), true));
        const std::string value =
            storage::Trim(Carriable(TextOf(Edits[static_cast<size_t>(i)]), false));
        if (!field.empty() && !value.empty()) {
            conditions.push_back(field + " = " + value);
        }
    }
    // A combo box without a selection reports -1, which must not index kModeWords.
    const int match = ComboMatch->currentIndex() < 0 ? 0 : ComboMatch->currentIndex();
    // Without conditions, only "None" and "Not All" still write something. "None" gives "(~Any) ",
    // whose closing blank IsFilterOfEditorFormat needs to recognise it again.
    if (conditions.empty() && match < 2) {
        return std::string();
    }
    std::string filter = std::string("(") + kModeWords[match] + ") ";
    // Two rows with "All" give "(All) From = a; Subject = b".
    for (size_t i = 0; i < conditions.size(); ++i) {
        filter += (i == 0 ? "" : "; ") + conditions[i];
    }
    return filter;
}

void TFormPropertiesFilter::SettingExit(QWidget* control) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        const std::string kept = Carriable(TextOf(combo), true);
        // Written back only when something was removed, since setting the text would move the
        // cursor on each entry and exit.
        if (kept != TextOf(combo)) {
            combo->setEditText(QString::fromStdString(kept));
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        const std::string kept = Carriable(TextOf(edit), false);
        if (kept != TextOf(edit)) {
            edit->setText(QString::fromStdString(kept));
        }
    }
    // Once the last visible row has been filled, this brings up the next empty one.
    LayoutRows();
}

void TFormPropertiesFilter::ComboBoxChange(int row) {
    // A field of blanks counts as none. The value is disabled but not erased, so it can be used
    // again once a field is entered; until then FilterString leaves the row out.
    const bool hasField = !storage::Trim(TextOf(ComboBoxes[static_cast<size_t>(row)])).empty();
    platform::ui::SetControlEnabled(Edits[static_cast<size_t>(row)], hasField);
}

void TFormPropertiesFilter::ButtonClearClick() {
    // The match mode stays as it is, so after clearing with "None" selected, OK still writes a
    // mode word.
    for (int i = 0; i < kRows; ++i) {
        ComboBoxes[static_cast<size_t>(i)]->setEditText(QString());
        Edits[static_cast<size_t>(i)]->clear();
    }
    LayoutRows();
}

int TFormPropertiesFilter::RowsShown() const {
    int last = 0;
    for (int i = 0; i < kRows; ++i) {
        if (!ComboBoxes[static_cast<size_t>(i)]->currentText().isEmpty() ||
            !Edits[static_cast<size_t>(i)]->text().isEmpty()) {
            // Remembers the last filled row and not the number of filled rows, so gaps stay
            // visible: with rows 1 and 4 filled, five rows are shown. With row 18 filled the limit
            // holds the result at 18.
            last = i + 1;
        }
    }
    return std::min(last + 1, kRows);
}

int TFormPropertiesFilter::ScrollRange() const {
    // This is the height of the whole row panel, not the distance it can scroll; seven rows give
    // 161 unscaled pixels.
    return ScrollBox->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? m_rowPanel->height() : 0;
}

void TFormPropertiesFilter::LayoutRows() {
    const int shown = RowsShown();
    const bool scrolling = shown > kVisibleRows;
    const int editWidth =
        platform::ui::ScalePixels(scrolling ? kEditWidthWithScrollBar : kEditWidth);
    for (int i = 0; i < kRows; ++i) {
        QComboBox* combo = ComboBoxes[static_cast<size_t>(i)];
        QLineEdit* edit = Edits[static_cast<size_t>(i)];
        combo->setVisible(i < shown);
        edit->setVisible(i < shown);
        edit->resize(editWidth, edit->height());
        // Enabling is worked out again for each row here, because the text signal does not fire
        // for a text that stayed the same.
        ComboBoxChange(i);
    }
    ScrollBox->setVerticalScrollBarPolicy(scrolling ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
    // Without scrolling the panel keeps the height of six rows, filling the box however few are
    // shown; with scrolling it grows with the rows shown.
    m_rowPanel->resize(platform::ui::ScalePixels(kEditLeft + kEditWidth),
                       platform::ui::ScalePixels(kRowPitch * (scrolling ? shown : kVisibleRows)));
}

bool EditFilter(const std::string& caption, std::string& filter) {
    auto form = std::make_unique<TFormPropertiesFilter>();
    // Set after the constructor has replaced "%s", so a "%s" inside the caption is shown as it is.
    form->setWindowTitle(QStringLiteral("Filter (%1)").arg(QString::fromStdString(caption)));
    return form->EditFilterString(filter);
}

} // namespace vorlix::console
