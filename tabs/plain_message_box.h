#pragma once

#include <QMessageBox>
#include <QString>

// A modal box whose text is never read as markup: paths and engine messages
// may contain '<' and '&'.
void show_plain_message_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                            const QString &text);
