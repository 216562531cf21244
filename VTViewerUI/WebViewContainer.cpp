/*
 * Hosts a web view that can move between parents: construction and each show pull it into this
 * container. The destructor detaches a view still held here, because Qt would otherwise delete it
 * as a child.
 */
#include "VTViewerUI/WebViewContainer.h"

#include <QShowEvent>
#include <QVBoxLayout>

WebViewContainer::WebViewContainer(QWidget* webView, QWidget* parent) : QWidget(parent), m_webView(webView) {
    setObjectName(QStringLiteral("WebViewContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout created above.
    adopt();
}

WebViewContainer::~WebViewContainer() {
    if (m_webView && m_webView->parentWidget() == this) {
        layout()->removeWidget(m_webView);
        m_webView->hide();
        m_webView->setParent(nullptr);
    }
}

void WebViewContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    adopt(); // the view may have moved to another window in the meantime
}

void WebViewContainer::adopt() {
    if (!m_webView || m_webView->parentWidget() == this)
        return;
    if (QWidget* previous = m_webView->parentWidget(); previous && previous->layout())
        previous->layout()->removeWidget(m_webView);
    m_webView->setParent(this);
    layout()->addWidget(m_webView);
    // Changing the parent hides a widget, so it must be shown again.
    m_webView->show();
}
