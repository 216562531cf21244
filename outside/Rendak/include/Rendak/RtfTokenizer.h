#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Rendak {

// What the RTF tokenizer reports of a document, in order.
class RtfSink {
public:
    virtual ~RtfSink() = default;
    // Document text, decoded: code-page bytes, \uN escapes, escaped braces and named characters
    // (\emdash, \ldblquote, \~ and the like).
    virtual void text(const QString& text) = 0;
    // Every other control word outside dropped groups (\par, \cell, \row, \b0, \intbl, \footnote,
    // ...); a backslash before a line end arrives as "par".
    virtual void controlWord(QByteArrayView, bool /*hasParameter*/, int /*parameter*/) {}
    // Groups outside dropped ones; the document's own group is not reported.
    virtual void groupStart() {}
    virtual void groupEnd() {}
};

// The one RTF tokenizer of our readers: groups, control words and symbols, the document's code page
// (\ansicpg, \mac, \pc, \pca) for \'hh bytes, \uN with its \ucN fallback characters, \bin data, and
// lone surrogates made replacement characters. Groups that hold no document text are dropped (font,
// colour and style tables, pictures, objects, headers and footers, field instructions, document
// information, revision and list tables, and every other \* destination); the inner row's end
// inside {\*\nesttableprops} is still reported. Stops where the document's group closes; a
// truncated document ends where its bytes do. False when the bytes do not begin (after white
// space) with "{\rtf".
bool tokenizeRtf(const QByteArray& rtf, RtfSink& sink);

} // namespace Rendak
