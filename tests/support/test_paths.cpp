/*
 * Turns places fixed at build time by macros into QStrings, without checking that anything exists
 * there.
 */
#include "test_paths.h"

QString fixtures_dir() {
    return QStringLiteral(VORN_FIXTURES_DIR "/dbc");
}

QString ftp_server_script() {
    return QStringLiteral(VORN_FTP_SERVER_SCRIPT);
}

QString support_script(const QString& name) {
    return QStringLiteral(VORN_SUPPORT_DIR "/") + name;
}

QString parquet_readers_dir() {
    return QStringLiteral(VORN_PARQUET_READERS);
}
