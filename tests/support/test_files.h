#pragma once

// Whole fixture files, written and read back by the tests, and the other
// kinds of path a carrier may turn out to be.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The whole file; a failure fails the running test.
void write_bytes(const QString &path, const QByteArray &data);

// `head`, then `unit` repeated up to `size` bytes (whole units only), or,
// with no unit, a hole up to `size` that reads as zeros and takes no disk
// space: the large carriers, written in blocks.
void write_sized(const QString &path, const QByteArray &head, qint64 size, const QByteArray &unit = {});

// Empty when the file cannot be read.
QByteArray read_bytes(const QString &path);

// What a folder holds, hidden entries and folders included, by name.
QStringList listing(const QString &dir);

// Makes `path` a "fifo", a "directory" or leaves it "missing"; a failure
// fails the running test.
void make_node(const QString &path, const QString &kind);
