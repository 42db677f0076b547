#pragma once

// Whole fixture files, written and read back by the tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

inline void write_bytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(data), data.size());
}

// Empty when the file cannot be read.
inline QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
