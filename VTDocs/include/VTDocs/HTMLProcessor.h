#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

class HTMLDocument;
struct HTMLNode;

// Cuts a page down to its main content.
class HTMLExtractor {
public:
    virtual ~HTMLExtractor() = default;
    // HTML text in, HTML text out; may throw.
    virtual QString extractMainContent(const QString& html) = 0;
};

class HTMLProcessorError : public std::exception {
public:
    enum class Kind { unexpectedError, parsingError, noContentFound };

    static HTMLProcessorError unexpectedError(std::exception_ptr underlying);
    static HTMLProcessorError parsingError() { return HTMLProcessorError(Kind::parsingError); }
    static HTMLProcessorError noContentFound() { return HTMLProcessorError(Kind::noContentFound); }

    Kind kind() const { return m_kind; }
    std::exception_ptr underlying() const { return m_underlying; }
    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    explicit HTMLProcessorError(Kind kind, std::exception_ptr underlying = nullptr);

    Kind m_kind;
    std::exception_ptr m_underlying;
    QString m_description;
    QByteArray m_utf8;
};

// Drops scripts, styles, frames and forms, then gives the inner markup of the elements that the
// first matching main-content selector finds (an element inside another match is not repeated),
// else of the body. Never throws: a page it cannot read comes back unchanged. Stateless.
class HTMLProcessor : public HTMLExtractor {
public:
    QString extractMainContent(const QString& html) override;

    // The same cut on a parsed page, in place: drops what the removal selector finds and gives the
    // elements whose inner markup is the main content, in order (a match inside another left out).
    // Nothing when the page has neither a match nor a body.
    static std::optional<QList<HTMLNode*>> mainContent(HTMLDocument& document);
    // The same with what the removal selector finds on the page already at hand.
    static std::optional<QList<HTMLNode*>> mainContent(HTMLDocument& document, const QList<HTMLNode*>& removed);

    static const char* const removalSelector;
    static const char* const mainContentSelectors[10];
};
