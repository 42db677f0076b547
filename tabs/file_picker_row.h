#pragma once

#include <QString>
#include <QWidget>

class PathEdit;

// A path field with a Browse button. Typing, dropping, pasting and browsing
// all end in path_edit, whose textChanged the tabs follow.
class FilePickerRow : public QWidget {
    Q_OBJECT
public:
    explicit FilePickerRow(const QString &placeholder, bool save = false,
                           const QString &filter_str = QStringLiteral("All Files (*)"),
                           QWidget *parent = nullptr);

    // The field's text without surrounding white space.
    QString get_path() const;
    // Replaces the text exactly; textChanged fires only if it differs.
    void set_path(const QString &p);

    PathEdit *path_edit = nullptr;

private:
    void _browse();

    bool _save = false;
    QString _filter;
};
