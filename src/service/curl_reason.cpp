/*
 * Maps a libcurl result code to a Portuguese phrase that fits inside a longer message, with codes
 * that mean the same to the user sharing one text.
 */
#include "service/curl_reason.h"

#include <curl/curl.h>

// Takes a plain int so that the header need not include curl's own; the cast back happens here.
std::string curl_reason(int code) {
    switch (static_cast<CURLcode>(code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "o endereço do serviço (VORN_SERVICE_URL) não é válido";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "o servidor proxy não foi encontrado";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "o nome do servidor não foi encontrado; confira a conexão com a internet";
    case CURLE_COULDNT_CONNECT:
        return "o serviço não aceitou a conexão; ele pode estar fora do ar";
    case CURLE_WEIRD_SERVER_REPLY:
        return "o serviço deu uma resposta que não é HTTP válido";
    // Part of the body had arrived, unlike CURLE_GOT_NOTHING below, where the server closed
    // without sending anything.
    case CURLE_PARTIAL_FILE:
        return "a resposta chegou incompleta: a conexão terminou antes do fim";
    case CURLE_OUT_OF_MEMORY:
        return "memória insuficiente";
    case CURLE_OPERATION_TIMEDOUT:
        return "o tempo de espera se esgotou";
    case CURLE_SSL_CONNECT_ERROR:
        return "a conexão segura (TLS) com o serviço falhou";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return "o certificado do serviço não pôde ser verificado";
    case CURLE_GOT_NOTHING:
        return "o serviço fechou a conexão sem responder";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return "a conexão com o serviço caiu";
    case CURLE_BAD_CONTENT_ENCODING:
        return "a resposta veio com uma compressão inválida";
    case CURLE_TOO_MANY_REDIRECTS:
        return "redirecionamentos demais";
    case CURLE_LOGIN_DENIED:
        return "acesso negado";
    // Keeps the number beside libcurl's text so that the code can still be looked up. CURLE_OK has
    // no case either and would be worded as an error, so call this only for failures.
    default:
        return "erro de comunicação " + std::to_string(code) + " (" + curl_easy_strerror(static_cast<CURLcode>(code)) +
               ")";
    }
}
