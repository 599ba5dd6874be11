#pragma once

#include "core/vorn_error.h"

#include <QString>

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
