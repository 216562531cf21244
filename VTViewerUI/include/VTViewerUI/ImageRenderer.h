#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class BusyIndicator;
class CopyNotificationOverlay;
class QFrame;
class QLabel;

// The renderer for images given as Base64 text (bare or as a data URL): decoded when it first comes
// on screen, fitted into the area and scaled by the toolbar's zoom commands, copied as an image.
class ImageRenderer : public QWidget {
    Q_OBJECT
public:
    enum class RenderStatus { loading, success, error };

    static constexpr double zoomInFactor = 1.25;
    static constexpr double zoomOutFactor = 0.8;
    static constexpr double maxScale = 4.0;
    static constexpr double minScale = 0.25;
    static inline const QString copiedMessage = QStringLiteral("Image copied to clipboard");
    static inline const QString errorTitle = QStringLiteral("Having trouble displaying this image. Please try again.");

    explicit ImageRenderer(const QString& imageBase64, QWidget* parent = nullptr);

    const QString& imageBase64() const { return m_imageBase64; }
    const QImage& image() const { return m_image; }
    double scale() const { return m_scale; }
    bool showNotification() const;
    const QString& notificationMessage() const { return m_notificationMessage; }
    RenderStatus renderStatus() const { return m_renderStatus; }
    const QString& errorMessage() const { return m_errorMessage; }

    void loadImage();
    void setupNotificationObservers();
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void copyImageToClipboard();

    // Where the fitted and scaled image is drawn.
    QRectF imageRect() const;

    CopyNotificationOverlay* copyOverlay() const { return m_overlay; }
    QFrame* errorCard() const { return m_errorCard; }
    BusyIndicator* progressIndicator() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateStatusViews();

    QString m_imageBase64;
    QImage m_image;
    double m_scale = 1.0;
    QString m_notificationMessage;
    RenderStatus m_renderStatus = RenderStatus::loading;
    QString m_errorMessage;
    bool m_observing = false;

    BusyIndicator* m_progress;
    QFrame* m_errorCard;
    QLabel* m_errorDetail;
    CopyNotificationOverlay* m_overlay;
};
