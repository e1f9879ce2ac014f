// Column widths of the program's report lists.
#pragma once

class QTreeView;

// Keeps a list from cutting its texts while it has room: every column but the last grows to
// its header and its texts (never narrower than the width it has; a hidden column stays
// hidden; a column given a resize mode of its own keeps it) and the last column takes the
// rest of the list's width. The list follows its model from then on (rows added, texts or
// images changed, the model reset: fitted when the event loop next runs); call it after the
// model is set, and again when the list gets another model.
void FitListColumns(QTreeView* view);
