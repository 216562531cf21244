/*
 * Decodes a base64 image and shows it fitted to the widget, with zoom, copying and an error card.
 * Each real show runs loadImage, which ends with either m_image or an error message, and
 * updateStatusViews then picks the spinner, the card or neither. Zoom and copy requests arrive
 * through the notification center, which is joined on the first show. A successful copy posts a
 * notification of its own, and the observer for that one shows the message.
 */
#include "VTViewerUI/ImageRenderer.h"

#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/Base64.h"
#include "VTViewerUI/BusyIndicator.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/ViewerStyle.h"

#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

ImageRenderer::ImageRenderer(const QString& imageBase64, QWidget* parent)
    : QWidget(parent), m_imageBase64(imageBase64), m_progress(new BusyIndicator(this)), m_errorCard(new QFrame(this)),
      m_errorDetail(new QLabel(m_errorCard)), m_overlay(nullptr) {
    setObjectName(QStringLiteral("ImageRenderer"));
    setAccessibleName(QStringLiteral("Image"));
    ViewerStyle::makeReadablePicture(*this);

    m_errorCard->setObjectName(QStringLiteral("ImageErrorCard"));
    m_errorCard->setStyleSheet(QStringLiteral("#ImageErrorCard { background-color: rgba(64, 64, 64, 204);"
                                              " border: 1px solid #808080; border-radius: 8px; }"));
    auto* card = new QVBoxLayout(m_errorCard);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(10);
    auto* title = new QLabel(errorTitle, m_errorCard);
    title->setObjectName(QStringLiteral("ImageErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: #d3d3d3; font-weight: 500; background: transparent; border: none;"));
    m_errorDetail->setObjectName(QStringLiteral("ImageErrorMessage"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setStyleSheet(
        QStringLiteral("color: rgba(211, 211, 211, 204); font-size: 11px; background: transparent; border: none;"));
    card->addWidget(title);
    card->addWidget(m_errorDetail);
    m_errorCard->hide();

    // Created after the other children so that it starts above them.
    m_overlay = new CopyNotificationOverlay(QString(), this);
    updateStatusViews();
}

bool ImageRenderer::showNotification() const {
    return m_overlay->isShowing();
}

void ImageRenderer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, for example when a minimised window is
    // restored. The image is already loaded then and need not be decoded again.
    if (event->spontaneous())
        return;
    loadImage();
    setupNotificationObservers();
}

void ImageRenderer::loadImage() {
    // Old results are dropped first, so a failed reload does not leave the previous picture on
    // screen. The work is done within this one call, and each way out sets a status and then calls
    // updateStatusViews.
    m_renderStatus = RenderStatus::loading;
    m_image = QImage();
    QString data = m_imageBase64;
    // Accepts a data URI as well as bare base64: "data:image/png;base64,AAAA" is cut down to
    // "AAAA", the part after the last comma.
    if (data.contains(QLatin1String("base64,")))
        data = data.split(QLatin1Char(',')).last();

    const auto decoded = decodeStrictBase64(data);
    if (!decoded) {
        m_renderStatus = RenderStatus::error;
        m_errorMessage = QStringLiteral("Invalid base64 image data");
        updateStatusViews();
        return;
    }
    // Decoded into a local image, so m_image stays null until loading has succeeded; painting,
    // copying and the status views all test for that.
    QImage image;
    if (!image.loadFromData(*decoded)) {
        m_renderStatus = RenderStatus::error;
        m_errorMessage = QStringLiteral("Failed to create image");
        updateStatusViews();
        return;
    }
    m_image = image;
    m_renderStatus = RenderStatus::success;
    setAccessibleDescription(QStringLiteral("%1 × %2 pixels").arg(image.width()).arg(image.height()));
    updateStatusViews();
}

void ImageRenderer::setupNotificationObservers() {
    // showEvent comes here on every real show. Registering again would run each handler several
    // times, so one request would zoom by several steps.
    if (m_observing)
        return; // once per view, however often it comes on screen
    m_observing = true;
    auto& center = VTNotificationCenter::defaultCenter();
    center.addObserver(VTNotifications::zoomIn, this, [this](const VTNotification&) { zoomIn(); });
    center.addObserver(VTNotifications::zoomOut, this, [this](const VTNotification&) { zoomOut(); });
    center.addObserver(VTNotifications::resetZoom, this, [this](const VTNotification&) { resetZoom(); });
    center.addObserver(VTNotifications::exportContent, this, [this](const VTNotification&) { copyImageToClipboard(); });
    // Reacts to the notification, not to the copy itself, so the message also appears when
    // something else posts contentCopied.
    center.addObserver(VTNotifications::contentCopied, this, [this](const VTNotification&) {
        m_notificationMessage = copiedMessage;
        m_overlay->setMessage(copiedMessage);
        m_overlay->setShowing(true);
    });
}

void ImageRenderer::zoomIn() {
    // The limit is applied to the stored scale, so extra requests at the limit are not saved up
    // and the next zoom out takes effect at once.
    m_scale = std::min(m_scale * zoomInFactor, maxScale);
    update();
}

void ImageRenderer::zoomOut() {
    m_scale = std::max(m_scale * zoomOutFactor, minScale);
    update();
}

void ImageRenderer::resetZoom() {
    m_scale = 1.0;
    update();
}

void ImageRenderer::copyImageToClipboard() {
    if (m_image.isNull())
        return;
    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.writeImage(m_image);
    // The image is read back to find out whether the clipboard took it. Without this check the
    // success message could appear after a failed copy.
    if (pasteboard.image().isNull()) {
        Console::line(QStringLiteral("⚠️ ImageRenderer: the image could not be put on the clipboard"));
        return;
    }
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied);
}

QRectF ImageRenderer::imageRect() const {
    if (m_image.isNull())
        return {};
    // Fits the whole image first, enlarging small ones too, and then applies the zoom about the
    // widget's centre. An image of 400 by 200 in a widget of 600 by 600 fits as 600 by 300; at
    // scale 2 it is 1200 by 600, starting at (-300, 0), and the widget's edges cut off the rest.
    QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_scale;
    const QPointF center = QRectF(rect()).center();
    return {center.x() - fitted.width() / 2, center.y() - fitted.height() / 2, fitted.width(), fitted.height()};
}

void ImageRenderer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 26));
    if (!m_image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(imageRect(), m_image);
    }
    // Ended before the focus mark is drawn, since two painters must not be active on one widget at
    // the same time.
    p.end();
    ViewerStyle::paintFocusMark(*this);
}

void ImageRenderer::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void ImageRenderer::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void ImageRenderer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateStatusViews();
}

void ImageRenderer::updateStatusViews() {
    // Both views require a missing image, so at most one is visible and a loaded picture has
    // neither over it.
    const bool showProgress = m_image.isNull() && m_renderStatus == RenderStatus::loading;
    const bool showError = m_image.isNull() && m_renderStatus == RenderStatus::error;
    m_progress->setVisible(showProgress);
    m_progress->move((width() - m_progress->width()) / 2, (height() - m_progress->height()) / 2);
    m_errorDetail->setText(m_errorMessage);
    m_errorDetail->setVisible(!m_errorMessage.isEmpty());
    m_errorCard->setVisible(showError);
    if (showError) {
        // Leaves 20 on either side up to a width of 420: a widget 800 wide gives 420, 300 gives
        // 260, and anything below 40 gives 0 rather than a negative width.
        const int cardWidth = std::max(0, std::min(width() - 40, 420));
        m_errorCard->setFixedWidth(cardWidth);
        // The width is fixed first because the wrapped text decides the height, and centring needs
        // the final size.
        m_errorCard->adjustSize();
        m_errorCard->move((width() - m_errorCard->width()) / 2, (height() - m_errorCard->height()) / 2);
    }
    m_overlay->raise();
    update();
}
