#pragma once

#include <QString>
#include <QWidget>

class CopyNotificationOverlay;
class MarkdownView;
class QToolButton;

// The renderer for Markdown content: the text as a scrollable dark document with its own Copy
// button and the copy toast. Each time it comes on screen it reports the rendered text's height
// once ("VTViewer.MarkdownHeight", user information "height") so the window can fit it.
class MarkdownViewer : public QWidget {
    Q_OBJECT
public:
    static inline const QString heightNotification = QStringLiteral("VTViewer.MarkdownHeight");
    static inline const QString copiedMessage = QStringLiteral("Content copied to clipboard");

    explicit MarkdownViewer(const QString& markdownText, QWidget* parent = nullptr);

    const QString& markdownText() const { return m_markdownText; }
    bool showingCopiedNotification() const;

    MarkdownView* markdownView() const { return m_view; }
    QToolButton* copyButton() const { return m_copyButton; }
    CopyNotificationOverlay* copyOverlay() const { return m_overlay; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reportHeight();

    QString m_markdownText;
    MarkdownView* m_view;
    QToolButton* m_copyButton;
    CopyNotificationOverlay* m_overlay;
};
