#include "message_edit.h"

#include <QMimeData>
#include <QUrl>

namespace {
// The first local file among the dropped addresses; empty when there is none.
QString local_file(const QMimeData *source)
{
    if (!source || !source->hasUrls())
        return {};
    for (const QUrl &url : source->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}
} // namespace

MessageEdit::MessageEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
}

bool MessageEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return !local_file(source).isEmpty() || QTextEdit::canInsertFromMimeData(source);
}

void MessageEdit::insertFromMimeData(const QMimeData *source)
{
    if (const QString path = local_file(source); !path.isEmpty()) {
        emit file_dropped(path);
        return;
    }
    QTextEdit::insertFromMimeData(source);
}
