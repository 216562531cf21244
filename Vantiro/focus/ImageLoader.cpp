#include "focus/ImageLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace ImageLoader {
namespace {

// Owned by the application, so it goes while the event loops that its connections need still
// run; one outliving the application leaves the state of aborted transfers behind.
QNetworkAccessManager& network() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

std::optional<QByteArray> loadFile(const QUrl& url) {
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile() || info.size() > maxBytes)
        return std::nullopt;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(maxBytes);
}

} // namespace

QCoro::Task<std::optional<QByteArray>> load(QUrl url) {
    co_return co_await load(std::move(url), timeout);
}

QCoro::Task<std::optional<QByteArray>> load(QUrl url, std::chrono::milliseconds limit) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        co_return loadFile(url);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = network().get(request);
    // A limit on the whole transfer: Qt's own transfer time-out only notices a silent server, not
    // one that keeps sending a byte now and then, and the capture waits for this load.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply] {
        if (reply)
            reply->abort();
    });
    deadline.start(limit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    co_await reply.data();
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        co_return std::nullopt;
    QByteArray bytes = reply->readAll();
    if (bytes.size() > maxBytes)
        co_return std::nullopt;
    co_return bytes;
}

} // namespace ImageLoader
