// columncaptions.h - the column caption table of the console's lists: each column caption the
// lists know ("Name", "Mailbox", ... "Hit Count") has a column id from 1 to 34, and what a column
// shows is decided by its caption's id. Look-ups ignore letter case. The table is filled once
// and only read afterwards, so any thread may use it.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::console {

inline constexpr int kColumnCaptionCount = 34;

// The id of a caption, -1 when the table has no such caption.
int ColumnIdOfCaption(std::string_view caption);
// The caption of an id, empty when the id is unknown.
std::string ColumnCaptionOfId(int id);

} // namespace vorlix::console
