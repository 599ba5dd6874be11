/*
 * Sets up libcurl, starts a local service and then copies its base URL into the process's
 * settings, keeping the other settings as they were.
 */
#include "service_fixture.h"

#include "service/settings.h"

#include <QString>

#include <curl/curl.h>

ServiceFixture::ServiceFixture(const DemoData& data) : ServiceFixture(email, token, data) {}

ServiceFixture::ServiceFixture(const std::string& user, const std::string& password, const DemoData& data)
    : service(std::make_unique<LocalService>(user, password, data)) {
    init_http_once();
    service->start();
    use_settings();
}

void ServiceFixture::use_settings() const {
    Settings s = settings();
    s.service_url = QString::fromStdString(service->base_url());
    s.site_url = QString::fromStdString(service->base_url()) + QStringLiteral("/site");
    set_settings(s);
}

void init_http_once() {
    // A local static is initialised once, even when threads race here, so later calls do nothing.
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}
