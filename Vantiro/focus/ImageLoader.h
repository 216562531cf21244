#pragma once

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Loads the bytes of an image named by copied HTML: from http(s) with a time-out and a size cap,
// or from a local regular file within the same cap. Any other kind of address gives nothing.
namespace ImageLoader {

constexpr std::chrono::milliseconds timeout{10000};
constexpr qint64 maxBytes = 20 * 1024 * 1024;

QCoro::Task<std::optional<QByteArray>> load(QUrl url);
// The same with its own limit on the whole transfer.
QCoro::Task<std::optional<QByteArray>> load(QUrl url, std::chrono::milliseconds limit);

} // namespace ImageLoader
