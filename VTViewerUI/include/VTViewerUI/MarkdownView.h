#pragma once

#include <QTextBrowser>

// The Markdown rendering view: GitHub-flavoured Markdown (tables, task lists, strikethrough) parsed
// with cmark-gfm, raw HTML left out, laid out with a dark documentation-style theme. Nothing is
// loaded from outside: relative links and images resolve against no base address.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int padding = 16;

    explicit MarkdownView(QWidget* parent = nullptr);

    void setMarkdown(const QString& markdown);
    const QString& markdown() const { return m_markdown; }

    // The rendered text's height at the current width, without the padding around it.
    double textHeight() const;

    // The HTML that the view shows for a Markdown text.
    static QString renderHtml(const QString& markdown);

    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_markdown;
};
