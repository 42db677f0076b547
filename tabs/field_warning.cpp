#include "field_warning.h"

#include <QLineEdit>
#include <QStyle>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace {
void set_flag(QWidget *widget, const char *name, bool on)
{
    if (widget->property(name).toBool() == on)
        return;
    widget->setProperty(name, on);
    // Style sheets read dynamic properties only when the widget is polished.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
} // namespace

void set_warning(QWidget *widget, bool on)
{
    set_flag(widget, "warning", on);
}

void mark_refused(QWidget *field)
{
    const bool already = field->property("refused").toBool();
    set_flag(field, "refused", true);
    field->setFocus(Qt::OtherFocusReason);
    if (already)
        return;
    const auto clear = [field] { set_flag(field, "refused", false); };
    if (auto *line = qobject_cast<QLineEdit *>(field))
        QObject::connect(line, &QLineEdit::textChanged, field, clear, Qt::SingleShotConnection);
    else if (auto *text = qobject_cast<QTextEdit *>(field))
        QObject::connect(text, &QTextEdit::textChanged, field, clear, Qt::SingleShotConnection);
}
