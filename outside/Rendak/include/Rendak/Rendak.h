#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace Rendak {

class RendakError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Markdown (GitHub flavour: tables, task lists, strikethrough, autolinks) as HTML. Raw HTML in
// the Markdown is left out, so text from elsewhere cannot inject markup.
class Html {
public:
    explicit Html(QString markdown) : m_markdown(std::move(markdown)) {}
    QString convert() const;

private:
    QString m_markdown;
};

// Markdown as plain text: the words without the markup.
class PlainText {
public:
    explicit PlainText(QString markdown) : m_markdown(std::move(markdown)) {}
    QString convert() const;

private:
    QString m_markdown;
};

// HTML as Markdown, in time linear in the size of the HTML however deep it nests; scripts and
// styles are left out. The constructor parses and may throw RendakError; so may convert().
class Markdown {
public:
    explicit Markdown(const QString& html);
    ~Markdown();
    Markdown(const Markdown&) = delete;
    Markdown& operator=(const Markdown&) = delete;
    QString convert() const;

private:
    struct Document;
    std::unique_ptr<Document> m_document;
};

// The src of the first img element of the HTML in document order (empty when it has none); none
// when there is no img element. Linear in the size of the HTML however deep it nests.
std::optional<QString> firstImageSource(const QString& html);

// RTF as HTML (paragraphs, bold, italic, underline, strike-through); throws RendakError when
// the data is not RTF.
QString rtfToHtml(const QByteArray& rtf);

} // namespace Rendak
