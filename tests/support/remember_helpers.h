#pragma once

#include "test_files.h"
#include "window_access.h"
#include "window_helpers.h"

#include <QDir>
#include <QTest>

// The user the local service knows.
inline const QString ana = QString::fromLatin1(ServiceFixture::email);
inline const QString ana_token = QString::fromLatin1(ServiceFixture::token);

// The bytes of a remember file with the switch on, the address given as it is written (escaped).
inline QByteArray remembered(const char* escaped_email) {
    return QByteArray("{\n    \"value\": true,\n    \"email\": \"") + escaped_email + "\"\n}";
}

// The remember file as the window finds it in the home folder of the test.
inline QString remember_path() {
    return QDir::homePath() + QStringLiteral("/.vorn_tavrik.json");
}

inline QByteArray remember_bytes() {
    return read_file(remember_path());
}

inline bool put_remember_file(const QByteArray& bytes) {
    return write_file(remember_path(), bytes);
}

// Flips the "Lembre-me" switch to the wanted state by clicking it.
inline void set_switch(MainWindow& window, bool on) {
    if (ui_of(window)->checkBox_2->isChecked() != on)
        QTest::mouseClick(ui_of(window)->checkBox_2, Qt::LeftButton);
}
