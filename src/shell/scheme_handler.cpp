/*
 * Answers the engine's requests for the program's own scheme. Each request goes with its address
 * and requesting origin to serve_asset_request, whose status then decides between a job error and
 * a reply with body and type.
 */
#include "shell/scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "context/serve.hpp"
#include "shell/page_origin.hpp"

namespace solvari::shell {

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const std::string url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
    const QUrl initiator = job->initiator();
    // A request without a valid initiator is treated as coming from the program's own origin.
    const std::string requesting = initiator.isValid() ? origin_of(initiator) : origin_;
    context::ServeResponse response =
        context::serve_asset_request(assets_, origin_, url, requesting);
    if (response.status == 404) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (response.status == 403) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (response.status < 200 || response.status >= 300) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // This engine takes neither a status nor extra headers from a scheme
    // handler: the body and its type are what reaches the page.
    auto* buffer = new QBuffer(job);
    // setData copies the body, so the buffer does not depend on the local response; as a child of
    // the job it is deleted with it.
    buffer->setData(reinterpret_cast<const char*>(response.body.data()),
                    static_cast<qsizetype>(response.body.size()));
    buffer->open(QIODevice::ReadOnly);
    QByteArray type = QByteArray::fromStdString(response.content_type);
    // "text/html; charset=utf-8" is passed on as "text/html".
    if (const auto semi = type.indexOf(';'); semi >= 0) type = type.left(semi).trimmed();
    job->reply(type.isEmpty() ? QByteArray("application/octet-stream") : type, buffer);
}

}  // namespace solvari::shell
