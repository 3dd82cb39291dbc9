// progress.h - the progress window of long console operations (Compress Database): a text, a
// bar in whole percent and an optional "&Cancel" that sets the process-wide cancel flag, which
// the caller reads between its steps. Showing it and moving the bar let the waiting events run,
// so the window is painted and "&Cancel" can be clicked while the caller works. The caller
// changes LabelDescription between steps. Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <string>

namespace vorlix::console {

class TFormProgress : public QDialog {
public:
    explicit TFormProgress(QWidget* parent = nullptr);
    ~TFormProgress() override;

    // See the functions below.
    void ShowProgress(int minimum, int maximum, const std::string& text, bool cancelShown,
                      const std::string& caption);
    void SetProgressPosition(int position);
    void HideProgress();

    QLabel* LabelDescription = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* Button = nullptr;
    // Present as in the form; nothing starts it.
    QTimer* Timer = nullptr;

private:
    int m_minimum = 0;
    int m_maximum = 1;
};

// The progress window made at start with the other forms, else nullptr.
extern TFormProgress* FormProgress;

// Clears the cancel flag and shows the window with the text and caption, "&Cancel" shown or
// not; a maximum not above the minimum counts as the minimum + 1.
void ShowProgress(int minimum, int maximum, const std::string& text, bool cancelShown,
                  const std::string& caption);
// The bar shows (position - minimum) x 100 / (maximum - minimum) percent.
void SetProgressPosition(int position);
void HideProgress();
// Set by "&Cancel" since the last ShowProgress.
bool ProgressCancelled();

} // namespace vorlix::console
