#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

class HTMLDocument;
struct HTMLNode;

class HTMLToMarkdownConverterError : public std::exception {
public:
    enum class Kind { parsingError, conversionError };

    static HTMLToMarkdownConverterError parsingError(const QString& message) {
        return HTMLToMarkdownConverterError(Kind::parsingError, message);
    }
    static HTMLToMarkdownConverterError conversionError(const QString& message) {
        return HTMLToMarkdownConverterError(Kind::conversionError, message);
    }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    HTMLToMarkdownConverterError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// A piece of HTML (a page's main content) as Markdown: headings, paragraphs, lists, quotes, code,
// rules, pipe tables, emphasis, links and images; page furniture and very short paragraphs that are
// not mostly links are dropped. The walk keeps its own stack, so nesting depth costs no call stack.
// Stateless; may run on several threads at once.
class HTMLToMarkdownConverter {
public:
    // Throws HTMLToMarkdownConverterError.
    static QString convert(const QString& html);
    // The same for the inner markup of these elements of a parsed page, joined by line breaks, without
    // writing it out and parsing it again: the text nodes are first merged and trimmed as a second
    // parse would give them. Changes the nodes' tree. Throws HTMLToMarkdownConverterError.
    static QString convert(const QList<HTMLNode*>& containers);
    // The same in pieces not yet joined (a large page's parts are converted on several threads), so
    // that the tree can be given up before the whole Markdown is made: joined() gives convert()'s
    // text. Given the document that owns the containers, the nodes from each of their children up to
    // the next one are freed as that child's Markdown is made: the caller then reads no node again
    // but frees the document. Throws HTMLToMarkdownConverterError.
    static QStringList convertInPieces(const QList<HTMLNode*>& containers, HTMLDocument* owner = nullptr);
    static QString joined(QStringList&& pieces);

    static QString escapeMarkdown(const QString& text);
    // The words of an id or class list, lower-cased: split at "-", "_", white space and changes of
    // case. Page furniture is told by whole words, not by letters inside others ("spreadsheet").
    static QStringList nameTokens(const QString& text);
};
