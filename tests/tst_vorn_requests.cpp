/*
 * Runs VornRequest over real HTTP against a local service and checks both what it hands back and
 * what the service recorded as received. Tests that need a server create a ServiceFixture first
 * and the request after it, because the request's addresses come from the settings that the
 * fixture has pointed at its service. get_content() returns a refusal such as 401 as an ordinary
 * answer, while preview() turns it into an empty optional. Unusable answers and transport failures
 * surface as HttpError, and a cancelled wait as Cancelled. Two table-driven tests, on error
 * wording and on which addresses may carry credentials, call plain functions and need no server.
 */
#include "core/cancellation.h"
#include "service/curl_reason.h"
#include "service_fixture.h"
#include "service/settings.h"
#include "service/vorn_requests.h"

#include <QTest>

#include <curl/curl.h>

#include <optional>
#include <thread>

class TstVornRequests final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs slots by name: one ending in _data fills a table, and the slot without the
    // suffix runs once per row. Renaming one of a pair means renaming the other.
    void sign_in_sends_basic_credentials_data();
    void sign_in_sends_basic_credentials();
    void refused_sign_in_comes_back_like_any_answer();
    void answer_with_content_coding_is_decoded();
    void preview_sends_the_query_in_member_order();
    void preview_answers_data();
    void preview_answers();
    void preview_that_is_not_json_fails_data();
    void preview_that_is_not_json_fails();
    void unreachable_service_fails();
    void base_address_setting_moves_every_request();
    void reasons_are_portuguese_data();
    void reasons_are_portuguese();
    void credentials_stay_off_plain_http_data();
    void credentials_stay_off_plain_http();
    void answer_larger_than_the_bound_fails();
    void cancel_stops_a_waiting_request();
};

void TstVornRequests::sign_in_sends_basic_credentials_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("authorization");
    QTest::newRow("plain credentials") << "ana@example.org"
                                       << "tok-3f9a"
                                       << "Basic YW5hQGV4YW1wbGUub3JnOnRvay0zZjlh";
    // With nothing on either side, the single byte 0x3A encodes to "Og==", so the header is still
    // sent.
    QTest::newRow("both empty: the colon alone") << ""
                                                 << ""
                                                 << "Basic Og==";
    // The encoded bytes hold ã as C3 A3 and ç as C3 A7; Latin-1 would give one byte for each and a
    // different header.
    QTest::newRow("non-ASCII as UTF-8") << "joão@example.org"
                                        << "ç"
                                        << "Basic am/Do29AZXhhbXBsZS5vcmc6w6c=";
}

void TstVornRequests::sign_in_sends_basic_credentials() {
    QFETCH(QString, email);
    QFETCH(QString, token);
    QFETCH(QString, authorization);
    // The service is set up with the row's own pair, so 200 is the right answer even for empty
    // credentials.
    ServiceFixture fixture(email.toStdString(), token.toStdString(), make_demo_data("ftp.example.org"));
    VornRequest request(email, token);

    const HttpResponse answer = request.get_content();

    QCOMPARE(answer.status, 200L);
    const auto received = fixture.service->received();
    QCOMPARE(received.size(), std::size_t(1));
    QCOMPARE(received[0].method, "POST");
    QCOMPARE(received[0].path, "/get_dataset_by_user");
    QCOMPARE(QString::fromStdString(received[0].authorization), authorization);
    // The credentials travel in the header alone; the POST carries no body.
    QCOMPARE(received[0].body, "");
}

void TstVornRequests::refused_sign_in_comes_back_like_any_answer() {
    ServiceFixture fixture;
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QStringLiteral("wrong"));
    // A refusal does not throw: the caller gets the status and the service's own text and has to
    // check the status itself.
    const HttpResponse answer = request.get_content();
    QCOMPARE(answer.status, 401L);
    QVERIFY(answer.body.find("Credenciais") != std::string::npos);
}

void TstVornRequests::answer_with_content_coding_is_decoded() {
    // The local service gzips JSON for clients that accept it, as real servers do.
    ServiceFixture fixture;
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    const HttpResponse answer = request.get_content();
    // Compared as text with the uncompressed catalogue, so a body left in its gzip form would not
    // match.
    QCOMPARE(answer.body, make_demo_data("ftp.example.org").catalogue.dump());
}

void TstVornRequests::preview_sends_the_query_in_member_order() {
    ServiceFixture fixture;
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    // "uf" before "ano" is the reverse of alphabetical order, so a container that sorts its keys
    // would be noticed. "ano" has no values, yet must be sent as an empty list rather than
    // dropped.
    const Payload query{"vorn.demo.transito", {"uf", "ano"}, {{"uf", {"SP", "Ceará"}}, {"ano", {}}}, 0};

    const std::optional<Json> answer = request.preview(query);

    const auto received = fixture.service->received();
    QCOMPARE(received.size(), std::size_t(1));
    QCOMPARE(received[0].path, "/preview");
    QCOMPARE(received[0].content_type, "application/json");
    QCOMPARE(QString::fromStdString(received[0].body),
             QStringLiteral(R"({"index_bq":"vorn.demo.transito","filters":{"uf":["SP","Ceará"],"ano":[]},)"
                            R"("columns":["uf","ano"],"limit":0})"));
    QVERIFY(answer.has_value());
    QCOMPARE(answer->size(), std::size_t(2));
    QCOMPARE(answer->begin().key(), "uf"); // the answer's column order is kept
}

void TstVornRequests::preview_answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected"); // null: no result
    QTest::newRow("200 with an empty object") << 200 << "{}"
                                              << "{}";
    // A JSON null is still an answer: the optional holds a value, and that value is null. This
    // differs from the rows below, where the optional itself is empty.
    QTest::newRow("200 with null") << 200 << "null"
                                   << "null";
    QTest::newRow("200 keeps member order") << 200 << R"({"b":{"0":"x"},"a":{"0":"y"}})"
                                            << R"({"b":{"0":"x"},"a":{"0":"y"}})";
    QTest::newRow("404 whatever the body") << 404 << "{}" << QString();
    QTest::newRow("500 with text") << 500 << "boom" << QString();
    // A success status other than 200 also gives no result, and the empty body must not be
    // reported as broken JSON.
    QTest::newRow("204 without body") << 204 << "" << QString();
}

void TstVornRequests::preview_answers() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    ServiceFixture fixture;
    // The handler refers to status and body by reference. Both are declared before the fixture, so
    // they outlive the service that calls it.
    fixture.service->set_handler("/preview", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body.toStdString(), "application/json");
    });
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));

    const std::optional<Json> answer = request.preview(Payload{"x", {}, {}, 0});

    // isNull(), not isEmpty(): only a default-constructed QString marks a row that expects no
    // result.
    QCOMPARE(answer.has_value(), !expected.isNull());
    if (answer)
        QCOMPARE(QString::fromStdString(answer->dump()), expected);
}

void TstVornRequests::preview_that_is_not_json_fails_data() {
    QTest::addColumn<QString>("body");
    QTest::newRow("broken text") << "{not json";
    // Correct by JSON's grammar, but a double ends near 1.8e308, so it is the conversion of the
    // number that must fail as HttpError.
    QTest::newRow("a number beyond the range of a double") << R"({"c": {"0": 1e999}})";
    // A million brackets opened and properly closed: the text is well formed and only its depth is
    // the problem. It must end in an exception, not in a stack overflow.
    QTest::newRow("nested deeper than the stack allows")
        << QString::fromStdString(R"({"c": )" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
}

void TstVornRequests::preview_that_is_not_json_fails() {
    QFETCH(QString, body);
    ServiceFixture fixture;
    // No status is set, so httplib sends 200 and the failure can come only from the body.
    fixture.service->set_handler("/preview", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body.toStdString(), "application/json");
    });
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    QVERIFY_THROWS_EXCEPTION(HttpError, request.preview(Payload{"x", {}, {}, 0}));
}

void TstVornRequests::unreachable_service_fails() {
    int closed_port = 0;
    {
        // Started only to obtain a port number; leaving the block destroys the service, and
        // nothing listens there any more.
        ServiceFixture gone;
        closed_port = std::stoi(gone.service->base_url().substr(gone.service->base_url().rfind(':') + 1));
    }
    Settings s = settings();
    s.service_url = QStringLiteral("http://127.0.0.1:%1").arg(closed_port);
    set_settings(s);
    VornRequest request(QStringLiteral("a"), QStringLiteral("secret-token"));
    try {
        request.get_content();
        QFAIL("a request to a closed port must fail");
    } catch (const HttpError& error) {
        // The message is caught and read, not just its type, because error text must not carry the
        // token.
        QVERIFY(!QString::fromUtf8(error.what()).contains(QStringLiteral("secret-token")));
    }
}

void TstVornRequests::base_address_setting_moves_every_request() {
    // Kept running so that a request sent to the old address would be recorded here instead of
    // failing unnoticed.
    ServiceFixture first;
    ServiceFixture second; // the settings now point here
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    const QString base = QString::fromStdString(second.service->base_url());
    QCOMPARE(request.address_auth, base + QStringLiteral("/get_dataset_by_user"));
    QCOMPARE(request.address_preview, base + QStringLiteral("/preview"));
    QCOMPARE(request.address_download, base + QStringLiteral("/download"));

    request.get_content();
    request.preview(Payload{"vorn.demo.cnes", {}, {}, 0});
    QVERIFY(first.service->received().empty());
    // One request from get_content() and one from preview(); for the download only the address is
    // compared.
    QCOMPARE(second.service->received().size(), std::size_t(2));
}

void TstVornRequests::reasons_are_portuguese_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused connection") << int(CURLE_COULDNT_CONNECT) << "o serviço não aceitou a conexão";
    QTest::newRow("unknown host") << int(CURLE_COULDNT_RESOLVE_HOST) << "o nome do servidor não foi encontrado";
    QTest::newRow("unknown proxy") << int(CURLE_COULDNT_RESOLVE_PROXY) << "o servidor proxy não foi encontrado";
    QTest::newRow("time out") << int(CURLE_OPERATION_TIMEDOUT) << "o tempo de espera se esgotou";
    QTest::newRow("body cut short") << int(CURLE_PARTIAL_FILE) << "a resposta chegou incompleta";
    QTest::newRow("connection dropped while receiving") << int(CURLE_RECV_ERROR) << "a conexão com o serviço caiu";
    QTest::newRow("connection dropped while sending") << int(CURLE_SEND_ERROR) << "a conexão com o serviço caiu";
    QTest::newRow("nothing answered") << int(CURLE_GOT_NOTHING) << "fechou a conexão sem responder";
    QTest::newRow("not HTTP") << int(CURLE_WEIRD_SERVER_REPLY) << "não é HTTP válido";
    QTest::newRow("bad content coding") << int(CURLE_BAD_CONTENT_ENCODING) << "compressão inválida";
    QTest::newRow("TLS handshake") << int(CURLE_SSL_CONNECT_ERROR) << "conexão segura (TLS)";
    QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << "certificado do serviço";
    QTest::newRow("bad address") << int(CURLE_URL_MALFORMAT) << "VORN_SERVICE_URL";
    // Code 63 has no wording of its own. The row stops at the parenthesis because libcurl's text
    // may differ between releases.
    QTest::newRow("any other: the code and libcurl's text in parentheses")
        << int(CURLE_FILESIZE_EXCEEDED) << "erro de comunicação 63 (";
}

void TstVornRequests::reasons_are_portuguese() {
    QFETCH(int, code);
    QFETCH(QString, reason);
    // A substring match, so rows can give just the telling part of a longer sentence.
    QVERIFY2(QString::fromStdString(curl_reason(code)).contains(reason), curl_reason(code).c_str());
}

void TstVornRequests::credentials_stay_off_plain_http_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https anywhere") << "https://dados.example.org" << true;
    QTest::newRow("HTTPS in capitals") << "HTTPS://dados.example.org:8443" << true;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << true;
    QTest::newRow("http to elsewhere in 127/8") << "http://127.10.20.30" << true;
    QTest::newRow("http to localhost") << "http://LocalHost:80" << true;
    // The colons inside the brackets belong to the address; only the one after them starts the
    // port.
    QTest::newRow("http to ::1") << "http://[::1]:8080" << true;
    QTest::newRow("http to another host") << "http://dados.example.org" << false;
    // A private address still means crossing a network, so plain HTTP is refused.
    QTest::newRow("http to a private address") << "http://192.168.0.10" << false;
    // This is a DNS name that may resolve anywhere; comparing only the start of the host would let
    // it through. The next row does the same for the end.
    QTest::newRow("http to a name that starts like loopback") << "http://127.0.0.1.example.org" << false;
    QTest::newRow("http to a name that ends like localhost") << "http://evil-localhost" << false;
    QTest::newRow("another scheme") << "ftp://127.0.0.1" << false;
}

void TstVornRequests::credentials_stay_off_plain_http() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(keeps_credentials_private(url.toStdString()), allowed);
}

void TstVornRequests::answer_larger_than_the_bound_fails() {
    ServiceFixture fixture;
    fixture.service->set_fault("/get_dataset_by_user", Fault::gzip_bomb);
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    try {
        request.get_content();
        QFAIL("an answer beyond the bound must fail");
    } catch (const HttpError& error) {
        // Naming the limit tells this failure from other transport errors, which are HttpError as
        // well.
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("64 MiB")), error.what());
    }
}

void TstVornRequests::cancel_stops_a_waiting_request() {
    ServiceFixture fixture;
    fixture.service->set_fault("/preview", Fault::never_answer);
    VornRequest request(QString::fromLatin1(ServiceFixture::email), QString::fromLatin1(ServiceFixture::token));
    std::thread canceller([&] {
        // Waits until the service has recorded the request, so the cancel arrives while preview()
        // is blocked and not before it starts.
        while (fixture.service->received().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        request.request_cancel();
    });
    // Neither limit is near: only the flag can end the wait.
    QVERIFY_THROWS_EXCEPTION(Cancelled, request.preview(Payload{"x", {}, {}, 0}));
    // Joined before the flag is cleared; otherwise a late request_cancel() could raise it again
    // and stop the next request.
    canceller.join();
    request.clear_cancel();
    fixture.service->set_handler(
        "/preview", [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    QVERIFY(request.preview(Payload{"x", {}, {}, 0}).has_value()); // usable again
}

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TstVornRequests)
#include "tst_vorn_requests.moc"
