#pragma once

#include <QTextEdit>

// The message box: plain text only, and a file dropped on it (or pasted from
// a file manager) is offered as a file to hide, never typed in as its
// file:// address.
class MessageEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit MessageEdit(QWidget *parent = nullptr);

signals:
    void file_dropped(const QString &path);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
};
