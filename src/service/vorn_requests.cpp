/*
 * The constructor fixes the three addresses and makes the one HttpClient through which both the
 * sign-in and the preview are then posted.
 */
#include "service/vorn_requests.h"

#include "service/settings.h"

namespace {

QString service_address(const char* path) {
    return settings().service_url + QString::fromLatin1(path);
}

} // namespace

// The client's callback reads cancel_flag through this object. The flag is declared before http,
// so it is still there while the client is being destroyed.
VornRequest::VornRequest(const QString& email, const QString& token)
    : address_auth(service_address("/get_dataset_by_user")), address_preview(service_address("/preview")),
      address_download(service_address("/download")),
      http(std::make_unique<HttpClient>(
          email.toStdString(), token.toStdString(), [this] { return cancel_requested(); },
          settings().service_time_limits)) {}

VornRequest::~VornRequest() = default;

HttpResponse VornRequest::get_content() {
    return http->post(address_auth.toStdString(), nullptr);
}

std::optional<Json> VornRequest::preview(const Payload& payload) {
    const std::string body = payload.to_json().dump();
    HttpResponse answer = http->post(address_preview.toStdString(), &body);
    if (answer.status != 200)
        return std::nullopt;
    // A 200 answer that is not JSON becomes an HttpError, so an empty result keeps one meaning:
    // another status.
    try {
        return parse_answer(answer.body);
    } catch (const Json::parse_error&) {
        throw HttpError("A pré-visualização recebida do serviço não é um JSON válido");
    }
}
