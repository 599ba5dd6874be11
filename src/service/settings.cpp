/*
 * Builds the process's settings from environment variables with build-time defaults, and holds
 * them in one shared instance. The first call to settings or set_settings creates that instance
 * through current; later changes to the environment have no effect on it. A bad port is recorded
 * in problem instead of being thrown, so callers need to look there before using the FTP values.
 */
#include "service/settings.h"

#include <algorithm>
#include <optional>

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
QString from_env(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

QString without_trailing_slashes(QString url) {
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// The port, or nothing when the text is not one.
std::optional<quint16> port_from(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked before narrowing, since 65537 cast to quint16 would become 1.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

// A few connections use a busy server's bandwidth well; many would only crowd it.
unsigned connections_from(const QString& text) {
    bool ok = false;
    const uint count = text.toUInt(&ok);
    // Zero or unreadable text gives 3, and larger counts are capped: "50" gives 10.
    return ok && count > 0 ? std::min(count, 10u) : 3u;
}

// A reference obtained from settings stays valid after a replacement and then shows the new
// values.
Settings& current() {
    static Settings instance = Settings::from_environment();
    return instance;
}

} // namespace

Settings Settings::from_environment() {
    Settings s;
    s.service_url = without_trailing_slashes(from_env("VORN_SERVICE_URL", VORN_DEFAULT_SERVICE_URL));
    s.site_url = without_trailing_slashes(from_env("VORN_SITE_URL", VORN_DEFAULT_SITE_URL));
    s.ftp_host = from_env("VORN_FTP_HOST", VORN_DEFAULT_FTP_HOST);
    const QString port = from_env("VORN_FTP_PORT", VORN_DEFAULT_FTP_PORT);
    if (const std::optional<quint16> number = port_from(port))
        s.ftp_port = *number;
    else
        s.problem =
            QStringLiteral("VORN_FTP_PORT vale \"%1\", que não é uma porta: use um número de 1 a 65535.").arg(port);
    s.ftp_connections = connections_from(from_env("VORN_FTP_CONNECTIONS", VORN_DEFAULT_FTP_CONNECTIONS));
    return s;
}

const Settings& settings() {
    return current();
}

FtpOptions ftp_options(const Settings& settings) {
    FtpOptions options;
    options.host = settings.ftp_host.toStdString();
    options.port = settings.ftp_port;
    options.connections = settings.ftp_connections;
    options.retry_pauses = settings.ftp_retry_pauses;
    options.limits = settings.ftp_time_limits;
    return options;
}

// This assigns in place without a lock, so it must not run while another thread reads the
// settings.
void set_settings(const Settings& replacement) {
    current() = replacement;
}
