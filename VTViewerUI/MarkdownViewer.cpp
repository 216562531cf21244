/*
 * Puts a Markdown view in a widget with a Copy button and a "copied" message floating over it. It
 * talks to the rest of the program through the notification center: a click posts the source text
 * for export, a later contentCopied brings up the message, and each real appearance reports the
 * height of the text.
 */
#include "VTViewerUI/MarkdownViewer.h"

#include "VTViewerCore/Color.h"
#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/MarkdownView.h"
#include "VTViewerUI/VTViewerController.h"
#include "VTViewerUI/ViewerStyle.h"

#include <QPointer>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

MarkdownViewer::MarkdownViewer(const QString& markdownText, QWidget* parent)
    : QWidget(parent), m_markdownText(markdownText), m_view(new MarkdownView(this)),
      m_copyButton(new QToolButton(this)), m_overlay(nullptr) {
    setObjectName(QStringLiteral("MarkdownViewer"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Color(QStringLiteral("#1C1D1F")));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setMarkdown(markdownText);

    // The button is in no layout, so that it can lie over the text; resizeEvent gives it its size
    // and place.
    m_copyButton->setObjectName(QStringLiteral("MarkdownCopyButton"));
    m_copyButton->setText(QStringLiteral("Copy"));
    m_copyButton->setToolTip(QStringLiteral("Copy"));
    m_copyButton->setIcon(QIcon(QStringLiteral(":/icons/edit-copy.svg")));
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setAutoRaise(true);
    // The focus mark is the pages' accent ring, in a border kept transparent without the focus.
    m_copyButton->setStyleSheet(QStringLiteral("QToolButton { color: #F5F5F7; background-color: rgba(255,255,255,20);"
                                               " border: 2px solid transparent; border-radius: 6px; padding: 1px 6px; }"
                                               "QToolButton:hover { background-color: rgba(255,255,255,45); }"
                                               "QToolButton:focus { border-color: %1; }")
                                    .arg(ViewerStyle::Colors::blue.name()));
    connect(m_copyButton, &QToolButton::clicked, this, [this] {
        // The result is not used: the call is here for what it does itself, ahead of the post.
        VTViewerController::shared();
        VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent, m_markdownText);
    });

    m_overlay = new CopyNotificationOverlay(copiedMessage, this);
    // Registered after the overlay exists, because the handler uses it unchecked. The handler does
    // not look at the notification, so the message is not tied to this viewer's own button.
    VTNotificationCenter::defaultCenter().addObserver(VTNotifications::contentCopied, this,
                                                      [this](const VTNotification&) { m_overlay->setShowing(true); });
}

bool MarkdownViewer::showingCopiedNotification() const {
    return m_overlay->isShowing();
}

// Runs again whenever the widget is hidden and shown by the program. The timer has this object as
// its context, so nothing is called if the viewer is destroyed first.
void MarkdownViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // a window coming back from the task bar is no new appearance
    // Measured after the layout pass that this show starts.
    QTimer::singleShot(0, this, &MarkdownViewer::reportHeight);
}

void MarkdownViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize hint = m_copyButton->sizeHint();
    const int scrollBar = m_view->verticalScrollBar()->isVisible() ? m_view->verticalScrollBar()->width() : 0;
    // Keeps 8 pixels from the top and from the scroll bar or the edge: at width 600, with a button
    // of 70 and a bar of 12, x is 510 and the button ends at 580.
    m_copyButton->setGeometry(width() - hint.width() - 8 - scrollBar, 8, hint.width(), hint.height());
    m_copyButton->raise();
    // Raised last, so that the message lies above the button as well as the text.
    m_overlay->raise();
}

void MarkdownViewer::reportHeight() {
    VTNotificationCenter::defaultCenter().post(heightNotification, {},
                                               {{QStringLiteral("height"), m_view->textHeight()}});
}
