#include "test_paths.h"

QString fixtures_dir() {
    return QStringLiteral(VORN_FIXTURES_DIR "/dbc");
}

QString ftp_server_script() {
    return QStringLiteral(VORN_FTP_SERVER_SCRIPT);
}
