#pragma once

#include "local_service.h"

#include "service/settings.h"

#include <memory>
#include <string>

// A local data service on a free loopback port with the process's settings pointed at it.
struct ServiceFixture {
    static constexpr const char* email = "ana@example.org";
    static constexpr const char* token = "tok-3f9a";

    std::unique_ptr<LocalService> service;

    // Starts a service with the demo data, or with the given catalogue answer in its place.
    explicit ServiceFixture(const DemoData& data = make_demo_data("ftp.example.org"));
    ServiceFixture(const std::string& user, const std::string& password, const DemoData& data);

    // Points the settings at this service (the site address too).
    void use_settings() const;
};

// Short waits for the service clients made while it lives, so that a stall shows in a second; the settings are
// restored after.
class ShortServiceLimits final {
public:
    ShortServiceLimits() {
        Settings shorter = before_;
        shorter.service_time_limits = {std::chrono::seconds(5), std::chrono::seconds(1)};
        set_settings(shorter);
    }
    ~ShortServiceLimits() { set_settings(before_); }
    ShortServiceLimits(const ShortServiceLimits&) = delete;
    ShortServiceLimits& operator=(const ShortServiceLimits&) = delete;

private:
    Settings before_ = settings();
};

// libcurl's global state, set up once for a test process, as main() does for the program.
void init_http_once();
