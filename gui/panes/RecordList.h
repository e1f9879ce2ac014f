// The look the panes' record lists share (events, users): plain rows of uniform height, whole
// rows selected, several at a time, the focus shown across the row, no expanding, movable
// and clickable column titles.
#pragma once

class QTreeView;

namespace quarn::panes {

void SetUpRecordList(QTreeView& view);

}  // namespace quarn::panes
