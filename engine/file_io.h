#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>

// Whole-file reads and the one atomic write every output goes through.
class FileIo {
public:
    // Reads the whole file. Anything but a regular file (directory, FIFO,
    // device, socket) is refused before it is opened, so a read never blocks.
    // Returns an empty string on success, otherwise the reason.
    static QString read_all(const QString &path, QByteArray &out);

    // Empty string when `path` names an existing regular file (symbolic links
    // followed), otherwise a sentence saying why it cannot be read.
    static QString check_regular_file(const QString &path);

    // Replaces the file at `path` with `data` through a temporary file in the
    // same folder and a rename: on any failure, whatever was at `path` stays
    // as it was. A symbolic link has its target replaced; permissions of a
    // replaced file are kept. Returns an empty string on success.
    static QString write_atomic(const QString &path, const QByteArray &data);
    // The same for a file made of several pieces, written one after the
    // other, so that a caller need not join them in memory first.
    static QString write_atomic(const QString &path, std::initializer_list<QByteArrayView> pieces);
};
