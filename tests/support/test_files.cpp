#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

void write_sized(const QString &path, const QByteArray &head, qint64 size, const QByteArray &unit)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(head), head.size());
    if (unit.isEmpty()) {
        QVERIFY2(f.resize(qMax(size, qint64(head.size()))), qPrintable(path));
        return;
    }
    const QByteArray block = unit.repeated(qMax<qsizetype>(1, (1 << 20) / unit.size()));
    for (qint64 left = (size - head.size()) / unit.size() * unit.size(); left > 0;) {
        const qint64 n = qMin<qint64>(left, block.size());
        QCOMPARE(f.write(block.constData(), n), n);
        left -= n;
    }
}

void write_bytes(const QString &path, const QByteArray &data)
{
    write_sized(path, data, data.size());
}

QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                               QDir::Name);
}

void make_node(const QString &path, const QString &kind)
{
    if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"directory"_s)
        QVERIFY2(QDir().mkpath(path), qPrintable(path));
    else
        QVERIFY2(kind == u"missing"_s && !QFileInfo::exists(path), qPrintable(kind + u": "_s + path));
}
