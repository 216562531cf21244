#pragma once

#include "VTViewerCore/ViewerType.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <optional>

class QAction;
class QToolBar;

// Identifiers of the viewer toolbar's items (the actions' object names).
namespace ToolbarItemIdentifier {
inline const QString copy = QStringLiteral("CopyButton");
inline const QString pan = QStringLiteral("PanButton");
inline const QString zoomIn = QStringLiteral("ZoomInButton");
inline const QString zoomOut = QStringLiteral("ZoomOutButton");
inline const QString resetZoom = QStringLiteral("ResetZoomButton");
} // namespace ToolbarItemIdentifier

// Builds the toolbar's items for one request and posts their notifications when pressed.
class ToolbarDelegate : public QObject {
    Q_OBJECT
public:
    explicit ToolbarDelegate(ViewerType viewerType);

    const ViewerType& viewerType() const { return m_viewerType; }
    QStringList toolbarAllowedItemIdentifiers() const;
    QStringList toolbarDefaultItemIdentifiers() const;
    // A new item for one of the five identifiers, owned by `owner`; null for any other identifier.
    QAction* itemForItemIdentifier(const QString& identifier, QObject* owner);

    void copyAction();
    void panAction();
    void zoomInAction();
    void zoomOutAction();
    void resetZoomAction();

private:
    ViewerType m_viewerType;
};

// Told when a viewer window closes: first while the close is handled, then once it has been.
class WindowDelegate : public QObject {
    Q_OBJECT
public:
    void windowWillClose(QWidget* window);
    void windowDidClose(QWidget* window);
};

// A viewer window. It holds its delegate without owning it.
class VTViewerMainWindow : public QMainWindow {
    Q_OBJECT
public:
    VTViewerMainWindow();
    void setDelegate(WindowDelegate* delegate) { m_delegate = delegate; }
    WindowDelegate* delegate() const { return m_delegate; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<WindowDelegate> m_delegate;
};

// The one entry into the viewer: opens content in the single floating window titled "VT Viewer".
class VTViewerWindow {
public:
    static inline const QString title = QStringLiteral("VT Viewer");
    static inline const QString toolbarIdentifier = QStringLiteral("VTViewerToolbar");
    static inline const QString markdownHeightNotification = QStringLiteral("VTViewer.MarkdownHeight");
    static inline const QString closeViewerNotification = QStringLiteral("VTViewer.CloseViewer");
    static constexpr int levelResetDelayMs = 100;
    static constexpr int rightMargin = 20;
    static constexpr int topMargin = 40;
    static constexpr int maxMarkdownHeight = 1000;
    static constexpr int markdownHeightExtra = 100;
    static constexpr QSize minimumContentSize{400, 300};
    static constexpr QRect noScreenFrame{0, 0, 800, 600};

    VTViewerWindow() = delete;

    // Closes the open viewer window and opens a new one for the request, key and in front. Main thread.
    static void launch(const ViewerType& viewerType);
    static void closeViewer();
    static void notifyExportContent(const std::optional<QString>& text, bool diagramTrigger);

    static QMainWindow* currentWindow();
    static bool hasWindowContext(const QWidget* window);
    static int windowContextCount();

    // Where the content area of `contentSize` goes on a screen with this visible frame (top-left
    // origin): near the top right corner. The toolbar sits at the top of the window's client area,
    // so that area starts at this rectangle's top and is taller by the toolbar.
    static QRect contentRect(QSize contentSize, const std::optional<QRect>& visibleFrame);

    static void setupObservers(QMainWindow* window);
    static void cleanupWindow(QWidget* window);
    static void forgetWindow(QWidget* window);
};
