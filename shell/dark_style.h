#pragma once

#include <QString>

// The application-wide style sheet. The object names primary_btn,
// header_label, sub_label and info_label select the special rules.
extern const QString DARK_STYLE;
