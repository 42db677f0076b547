// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image_method.h"
#include "whole_decode_reference.h"

#include <QTest>

// The image method's decode of `path` against the whole-image decode of
// GIF and WebP: payload or text, and the reports. Fails the running test.
inline void compare_with_whole(const QString &path)
{
    QList<int> seen, seen_whole;
    const Outcome<QByteArray> got = ImageMethod().decode(path, [&](int p) { seen << p; });
    const Outcome<QByteArray> want = whole_decode(path, seen_whole);
    QCOMPARE(got.ok(), want.ok());
    if (got.ok())
        QCOMPARE(got.value(), want.value());
    else
        QCOMPARE(got.error(), want.error());
    QCOMPARE(seen, seen_whole);
}
