/*
 * Turns RTF into a small HTML page. The tokenizer pushes text, group and control-word events into
 * a sink, which keeps a stack of formats and passes each piece of text on with the format on top.
 * The builder gathers these pieces as runs until a paragraph ends, then writes them as one p
 * element. Finishing closes the last open paragraph, so it comes after all events.
 */
#include "Rendak/Rendak.h"
#include "Rendak/RtfTokenizer.h"

#include <QList>

namespace Rendak {
namespace {

struct Format {
    bool bold = false, italic = false, underline = false, strike = false;
    bool operator==(const Format&) const = default;
};

QString escape(const QString& text) {
    QString out = text;
    // The ampersand goes first; otherwise the & of a fresh &lt; would be escaped again to
    // &amp;lt;.
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

class HtmlBuilder {
public:
    void text(const QString& t, const Format& f) {
        if (t.isEmpty())
            return;
        // Neighbouring text of equal format joins one run, so it shares one set of tags.
        if (!m_runs.isEmpty() && m_runs.last().second == f)
            m_runs.last().first += t;
        else
            m_runs.append({t, f});
    }
    void paragraph() {
        QString body;
        for (const auto& [t, f] : m_runs) {
            QString run = escape(t).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            // Tags are wrapped from the inside out, so they always nest properly: a bold and
            // struck run gives <b><s>x</s></b>.
            if (f.strike)
                run = QStringLiteral("<s>") + run + QStringLiteral("</s>");
            if (f.underline)
                run = QStringLiteral("<u>") + run + QStringLiteral("</u>");
            if (f.italic)
                run = QStringLiteral("<i>") + run + QStringLiteral("</i>");
            if (f.bold)
                run = QStringLiteral("<b>") + run + QStringLiteral("</b>");
            body += run;
        }
        m_runs.clear();
        // A paragraph of nothing but spaces and tabs, such as a row of empty cells, leaves no
        // element.
        if (!body.trimmed().isEmpty())
            m_html += QStringLiteral("<p>") + body + QStringLiteral("</p>\n");
    }
    QString finish() {
        paragraph();
        return QStringLiteral("<html><body>\n") + m_html + QStringLiteral("</body></html>");
    }

private:
    QList<QPair<QString, Format>> m_runs;
    QString m_html;
};

// Formatting follows the groups; paragraphs and rows end a paragraph, cells are apart.
class HtmlSink : public RtfSink {
public:
    void text(const QString& text) override { m_html.text(text, m_formats.last()); }
    void groupStart() override { m_formats.append(m_formats.last()); }
    // The base format stays on the stack, because the other handlers call last() without checking
    // for an empty list.
    void groupEnd() override {
        if (m_formats.size() > 1)
            m_formats.removeLast();
    }
    void controlWord(QByteArrayView word, bool hasParam, int param) override {
        Format& format = m_formats.last();
        // A bare \b or \b1 switches the format on, \b0 switches it off.
        const bool on = !hasParam || param != 0;
        if (word == "par" || word == "sect" || word == "page" || word == "row")
            m_html.paragraph();
        else if (word == "line")
            text(QStringLiteral("\n"));
        else if (word == "tab" || word == "cell" || word == "nestcell" || word == "nestrow")
            text(QStringLiteral("\t"));
        else if (word == "b")
            format.bold = on;
        else if (word == "i")
            format.italic = on;
        else if (word == "ul")
            format.underline = on;
        else if (word == "ulnone")
            format.underline = false;
        else if (word == "strike")
            format.strike = on;
        else if (word == "plain")
            format = Format{};
    }
    QString finish() { return m_html.finish(); }

private:
    HtmlBuilder m_html;
    QList<Format> m_formats{Format{}};
};

} // namespace

QString rtfToHtml(const QByteArray& rtf) {
    HtmlSink sink;
    if (!tokenizeRtf(rtf, sink))
        throw RendakError("The data is not RTF.");
    return sink.finish();
}

} // namespace Rendak
