#pragma once

#include "core/vorn_error.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>

// A download that the service refused (a status other than 200) or that ended before its body was whole; for
// the latter, kept() names the ".part" file that keeps what arrived.
class DownloadError final : public VornError {
public:
    explicit DownloadError(const std::string& reason, QString kept = {}) : VornError(reason), kept_(std::move(kept)) {}

    // Empty when nothing was kept.
    const QString& kept() const noexcept { return kept_; }

private:
    QString kept_;
};

// The file suffix that the service's answer names: the text of Content-Disposition after its last
// ".", without double quotes. It comes from the network, so nothing in it may lead the file out of
// the save folder: separators and control characters become "_". Without the header, the media type
// gives a usual suffix.
std::string download_suffix(const std::optional<std::string>& content_disposition,
                            const std::optional<std::string>& content_type);

// Content-Length as a byte count; nothing when it is missing or not a whole number.
std::optional<long long> content_length(const std::optional<std::string>& header);
