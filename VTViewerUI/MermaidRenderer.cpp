/*
 * Shows one diagram by passing its source text to the shared MermaidBridge and laying a busy
 * indicator, an error panel and a copy notice over the bridge's web view. A show made by the
 * program starts a render, whose callback stores the outcome in m_renderStatus, and
 * updateStatusViews turns that status into what is visible. From then on, notification observers
 * pass pan, zoom and export commands to the bridge. They are taken down when the widget is hidden
 * or destroyed, because their callbacks hold bare pointers to both.
 */
#include "VTViewerUI/MermaidRenderer.h"

#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/BusyIndicator.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/ViewerStyle.h"
#include "VTViewerUI/WebViewContainer.h"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

// Without an engine the container gets a null web view here, and the reason is shown only when
// renderDiagram runs.
MermaidRenderer::MermaidRenderer(const QString& mermaidCode, QWidget* parent)
    : QWidget(parent), m_mermaidCode(mermaidCode),
      m_container(
          new WebViewContainer(MermaidEngine::bridge() ? MermaidEngine::bridge()->webViewWidget() : nullptr, this)),
      m_progress(new BusyIndicator(this, Qt::white)), m_errorPanel(new QWidget(this)),
      m_errorTitle(new QLabel(errorTitle, m_errorPanel)), m_errorDetail(new QLabel(m_errorPanel)), m_overlay(nullptr) {
    setObjectName(QStringLiteral("MermaidRenderer"));
    // The palette's black is painted only with this flag on; it shows in the margin left around
    // the web view.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    // Reachable by Tab and read as a picture: its title as name, what the model sent as description.
    const QString title = ViewerStyle::diagramTitle(mermaidCode);
    setAccessibleName(title.isEmpty() ? QStringLiteral("Diagram") : QStringLiteral("Diagram: ") + title);
    setAccessibleDescription(mermaidCode);
    ViewerStyle::makeReadablePicture(*this);

    auto* layout = new QVBoxLayout(this);
    // Room for the focus mark around the web view, which covers whatever is drawn beneath it.
    const int mark = ViewerStyle::focusMarkWidth + 1;
    layout->setContentsMargins(mark, mark, mark, mark);
    layout->addWidget(m_container);

    m_errorPanel->setObjectName(QStringLiteral("MermaidErrorPanel"));
    auto* panel = new QVBoxLayout(m_errorPanel);
    panel->setContentsMargins(16, 16, 16, 16);
    m_errorTitle->setObjectName(QStringLiteral("MermaidErrorTitle"));
    m_errorTitle->setAlignment(Qt::AlignCenter);
    m_errorTitle->setStyleSheet(QStringLiteral("color: red; font-weight: bold; background: transparent;"));
    m_errorDetail->setObjectName(QStringLiteral("MermaidErrorMessage"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setTextFormat(Qt::PlainText); // the page's reason is shown as text, never as markup
    m_errorDetail->setStyleSheet(QStringLiteral("color: red; font-size: 11px; background: transparent;"));
    panel->addWidget(m_errorTitle);
    panel->addWidget(m_errorDetail);

    m_overlay = new CopyNotificationOverlay(QString(), this);
    updateStatusViews();
}

MermaidRenderer::~MermaidRenderer() {
    removeObservers();
}

bool MermaidRenderer::showNotification() const {
    return m_overlay->isShowing();
}

void MermaidRenderer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a window restored from minimised,
    // and does not start the render again.
    if (event->spontaneous())
        return;
    renderDiagram();
}

void MermaidRenderer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        removeObservers(); // a closed window's renderer takes no more commands
}

void MermaidRenderer::renderDiagram() {
    // Set before the bridge is asked, so that an answer arriving during the call replaces the
    // loading state and not the other way round.
    m_renderStatus = RenderStatus::loading;
    updateStatusViews();
    // QPointer reads null once the widget is destroyed, where a captured this would dangle.
    QPointer<MermaidRenderer> self = this;
    MermaidBridge* bridge = MermaidEngine::bridge();
    if (!bridge) {
        // The engine could not be loaded: say why instead of waiting for ever.
        m_renderStatus = RenderStatus::error;
        m_errorMessage = MermaidEngine::whyNot();
        updateStatusViews();
        return;
    }
    bridge->renderDiagram(m_mermaidCode, [self](const MermaidRenderResult& result) {
        if (!self)
            return; // the view went away meanwhile
        if (result.kind == MermaidRenderResult::Kind::success) {
            self->m_renderStatus = RenderStatus::success;
        } else {
            self->m_renderStatus = RenderStatus::error;
            self->m_errorMessage = result.message;
        }
        self->updateStatusViews();
    });
    setupNotificationObservers();
}

void MermaidRenderer::setupNotificationObservers() {
    // A second show without a hide in between finds the tokens still here; registering twice would
    // run each zoom command twice.
    if (!m_observers.isEmpty())
        return;
    MermaidBridge* bridge = MermaidEngine::bridge();
    if (!bridge)
        return;
    auto& center = VTNotificationCenter::defaultCenter();
    // The callbacks keep this reference, so the bridge must live at least until removeObservers
    // has run.
    MermaidBridge& manager = *bridge;
    m_observers = {
        center.addObserver(VTNotifications::togglePan, this,
                           [&manager](const VTNotification&) { manager.togglePan(); }),
        center.addObserver(VTNotifications::zoomIn, this, [&manager](const VTNotification&) { manager.zoomIn(); }),
        center.addObserver(VTNotifications::zoomOut, this, [&manager](const VTNotification&) { manager.zoomOut(); }),
        center.addObserver(VTNotifications::resetZoom, this,
                           [&manager](const VTNotification&) { manager.resetZoom(); }),
        center.addObserver(VTNotifications::exportDiagram, this,
                           [&manager](const VTNotification&) { manager.exportDiagram(); }),
        center.addObserver(VTNotifications::contentCopied, this,
                           [this](const VTNotification&) {
                               m_notificationMessage = copiedMessage;
                               // The text goes in before the overlay is shown, so the notice does
                               // not appear with its earlier message.
                               m_overlay->setMessage(copiedMessage);
                               m_overlay->setShowing(true);
                           }),
    };
}

void MermaidRenderer::removeObservers() {
    for (const auto token : m_observers)
        VTNotificationCenter::defaultCenter().removeObserver(token);
    // An empty list is what lets setupNotificationObservers register again on the next show, and
    // it makes a second removal harmless.
    m_observers.clear();
}

void MermaidRenderer::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    ViewerStyle::paintFocusMark(*this);
}

void MermaidRenderer::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void MermaidRenderer::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void MermaidRenderer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The indicator and the error panel are outside the layout, so they have to be centred again
    // by hand at every new size.
    updateStatusViews();
}

// Can be called at any time after construction, since it works from the stored status, message and
// size alone.
void MermaidRenderer::updateStatusViews() {
    m_progress->setVisible(m_renderStatus == RenderStatus::loading);
    m_progress->move((width() - m_progress->width()) / 2, (height() - m_progress->height()) / 2);
    m_progress->raise();
    m_errorDetail->setText(m_errorMessage);
    m_errorDetail->setVisible(!m_errorMessage.isEmpty());
    m_errorPanel->setVisible(m_renderStatus == RenderStatus::error);
    if (m_renderStatus == RenderStatus::error) {
        // Leaves 20 pixels at each side, up to a width of 560: a widget 500 wide gives 460, one
        // 1000 wide gives 560, and one 30 wide gives 0 instead of -10.
        m_errorPanel->setFixedWidth(std::max(0, std::min(width() - 40, 560)));
        // The wrapped text's height depends on the width just fixed, and the centring below needs
        // the resulting size.
        m_errorPanel->adjustSize();
        m_errorPanel->move((width() - m_errorPanel->width()) / 2, (height() - m_errorPanel->height()) / 2);
        m_errorPanel->raise();
    }
    // Raised last, so a copy notice stays above the indicator and the error panel.
    m_overlay->raise();
}
