#pragma once

class QWidget;

// The warning look, in the colour of the header's warning (#ff6600): the
// "warning" property for a label's text, "refused" for a field's border.
// DARK_STYLE draws both.
void set_warning(QWidget *widget, bool on);

// Marks a field the user must fix and moves the focus there. The mark goes
// when the field's text changes.
void mark_refused(QWidget *field);
