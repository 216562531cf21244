#pragma once

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Pasteboard;

// What a copy left on the pasteboard, read for a request. The pasteboard's data is taken on the
// calling thread; conversions and parsing run on the thread pool.
namespace PasteboardContent {

// The text: HTML or RTF converted to Markdown (the HTML's when it says more than the plain text).
QCoro::Task<std::optional<QString>> readText(Pasteboard& pasteboard);
// The image: the pasteboard's own, a local image file in its URI list, image data, else the first
// image of its HTML.
QCoro::Task<std::optional<QImage>> readImage(Pasteboard& pasteboard);
// The first image the HTML names: a data address, a local file or a web address.
QCoro::Task<std::optional<QImage>> imageFromHtml(Pasteboard& pasteboard);

} // namespace PasteboardContent
