#pragma once

#include "VTViewerCore/VTNotificationCenter.h"

#include <QList>
#include <QString>
#include <QWidget>

class BusyIndicator;
class CopyNotificationOverlay;
class QLabel;
class WebViewContainer;

// The renderer for Mermaid diagrams: the shared diagram web view, a progress indicator while the
// page draws, an error panel when it fails, and the toolbar's pan, zoom and copy passed to the page.
class MermaidRenderer : public QWidget {
    Q_OBJECT
public:
    enum class RenderStatus { loading, success, error };

    static inline const QString errorTitle = QStringLiteral("Error rendering diagram");
    static inline const QString copiedMessage = QStringLiteral("Diagram copied to the clipboard");

    explicit MermaidRenderer(const QString& mermaidCode, QWidget* parent = nullptr);
    ~MermaidRenderer() override;

    const QString& mermaidCode() const { return m_mermaidCode; }
    RenderStatus renderStatus() const { return m_renderStatus; }
    const QString& errorMessage() const { return m_errorMessage; }
    bool showNotification() const;
    const QString& notificationMessage() const { return m_notificationMessage; }

    void renderDiagram();
    void setupNotificationObservers();

    BusyIndicator* progressIndicator() const { return m_progress; }
    QWidget* errorPanel() const { return m_errorPanel; }
    QLabel* errorTitleLabel() const { return m_errorTitle; }
    QLabel* errorMessageLabel() const { return m_errorDetail; }
    CopyNotificationOverlay* copyOverlay() const { return m_overlay; }
    WebViewContainer* webViewContainer() const { return m_container; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateStatusViews();
    void removeObservers();

    QString m_mermaidCode;
    RenderStatus m_renderStatus = RenderStatus::loading;
    QString m_errorMessage;
    QString m_notificationMessage;
    QList<VTNotificationCenter::Token> m_observers;

    WebViewContainer* m_container;
    BusyIndicator* m_progress;
    QWidget* m_errorPanel;
    QLabel* m_errorTitle;
    QLabel* m_errorDetail;
    CopyNotificationOverlay* m_overlay;
};
