#include "file_picker_row.h"

#include "path_edit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>

FilePickerRow::FilePickerRow(const QString &placeholder, bool save, const QString &filter_str,
                             QWidget *parent)
    : QWidget(parent), _save(save), _filter(filter_str)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    path_edit = new PathEdit(this);
    path_edit->setPlaceholderText(placeholder);
    row->addWidget(path_edit);
    auto *browse_btn = new QPushButton(QStringLiteral("Browse"), this);
    browse_btn->setFixedWidth(80);
    row->addWidget(browse_btn);
    connect(browse_btn, &QPushButton::clicked, this, &FilePickerRow::_browse);
}

QString FilePickerRow::get_path() const
{
    return path_edit->text().trimmed();
}

void FilePickerRow::set_path(const QString &p)
{
    path_edit->setText(p);
}

void FilePickerRow::_browse()
{
    const QString chosen =
        _save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save File"), QString(), _filter)
              : QFileDialog::getOpenFileName(this, QStringLiteral("Open File"), QString(), _filter);
    if (!chosen.isEmpty())
        path_edit->setText(chosen);
}
