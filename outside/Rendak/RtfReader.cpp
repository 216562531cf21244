#include "Rendak/Rendak.h"

#include <QList>
#include <QSet>
#include <QStringDecoder>

namespace Rendak {
namespace {

// Windows-1252 in 0x80..0x9F; the rest of the code page equals Latin-1.
const char16_t cp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Groups whose text is not part of the document.
const QSet<QByteArray>& skippedDestinations() {
    static const QSet<QByteArray> names{"fonttbl",
                                        "colortbl",
                                        "stylesheet",
                                        "info",
                                        "pict",
                                        "object",
                                        "header",
                                        "headerl",
                                        "headerr",
                                        "headerf",
                                        "footer",
                                        "footerl",
                                        "footerr",
                                        "footerf",
                                        "fldinst",
                                        "themedata",
                                        "colorschememapping",
                                        "latentstyles",
                                        "datastore",
                                        "xmlnstbl",
                                        "listtable",
                                        "listoverridetable",
                                        "rsidtbl",
                                        "generator",
                                        "filetbl",
                                        "revtbl",
                                        "pgdsctbl",
                                        "operator",
                                        "author",
                                        "title",
                                        "comment",
                                        "expandedcolortbl",
                                        "listtext",
                                        "pntext",
                                        "pntxtb",
                                        "pntxta"};
    return names;
}

struct Format {
    bool bold = false, italic = false, underline = false, strike = false;
    bool operator==(const Format&) const = default;
};

struct State {
    Format format;
    bool skip = false;
    int unicodeSkip = 1;
};

QString escape(const QString& text) {
    QString out = text;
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
        if (!m_runs.isEmpty() && m_runs.last().second == f)
            m_runs.last().first += t;
        else
            m_runs.append({t, f});
    }
    void paragraph() {
        QString body;
        for (const auto& [t, f] : m_runs) {
            QString run = escape(t).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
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

} // namespace

QString rtfToHtml(const QByteArray& rtf) {
    if (!rtf.trimmed().startsWith("{\\rtf"))
        throw RendakError("The data is not RTF.");
    HtmlBuilder html;
    QList<State> stack{State{}};
    int codePage = 1252;
    int pendingSkip = 0;     // fallback characters still to drop after \uN
    bool starred = false;    // the group began with \*
    QByteArray pendingBytes; // \'hh bytes of a code page other than 1252

    auto flushBytes = [&] {
        if (pendingBytes.isEmpty())
            return;
        QStringDecoder decoder(("windows-" + QByteArray::number(codePage)).constData());
        QString text = decoder.isValid() ? decoder.decode(pendingBytes) : QString::fromLatin1(pendingBytes);
        if (!stack.last().skip)
            html.text(text, stack.last().format);
        pendingBytes.clear();
    };
    auto emitChar = [&](char16_t c) {
        flushBytes();
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!stack.last().skip)
            html.text(QString(QChar(c)), stack.last().format);
    };
    auto emitByte = [&](uchar b) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (codePage == 1252 || b < 0x80) {
            flushBytes();
            const char16_t c = (b >= 0x80 && b < 0xA0) ? cp1252High[b - 0x80] : char16_t(b);
            if (!stack.last().skip)
                html.text(QString(QChar(c)), stack.last().format);
            return;
        }
        pendingBytes.append(char(b));
    };

    const qsizetype n = rtf.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = rtf[i];
        if (c == '{') {
            flushBytes();
            stack.append(stack.last());
            starred = false;
            ++i;
        } else if (c == '}') {
            flushBytes();
            if (stack.size() > 1)
                stack.removeLast();
            pendingSkip = 0;
            ++i;
        } else if (c == '\r' || c == '\n') {
            ++i;
        } else if (c != '\\') {
            emitByte(uchar(c));
            ++i;
        } else {
            ++i;
            if (i >= n)
                break;
            const char s = rtf[i];
            if (!((s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z'))) {
                ++i;
                switch (s) {
                case '\\':
                case '{':
                case '}':
                    emitByte(uchar(s));
                    break;
                case '~':
                    emitChar(0x00A0);
                    break;
                case '_':
                    emitChar(0x2011);
                    break;
                case '*':
                    starred = true;
                    break;
                case '\'':
                    if (i + 2 <= n) {
                        bool ok = false;
                        const uint value = rtf.mid(i, 2).toUInt(&ok, 16);
                        i += 2;
                        if (ok)
                            emitByte(uchar(value));
                    }
                    break;
                case '\n':
                case '\r':
                    flushBytes();
                    if (!stack.last().skip)
                        html.paragraph();
                    break;
                default:
                    break; // \- optional hyphen and the like
                }
                continue;
            }
            qsizetype start = i;
            while (i < n && ((rtf[i] >= 'a' && rtf[i] <= 'z') || (rtf[i] >= 'A' && rtf[i] <= 'Z')))
                ++i;
            const QByteArray word = rtf.mid(start, i - start);
            bool hasParam = false;
            int param = 0;
            start = i;
            if (i < n && (rtf[i] == '-' || (rtf[i] >= '0' && rtf[i] <= '9'))) {
                ++i;
                while (i < n && rtf[i] >= '0' && rtf[i] <= '9')
                    ++i;
                param = rtf.mid(start, i - start).toInt(&hasParam);
            }
            if (i < n && rtf[i] == ' ')
                ++i;
            State& state = stack.last();
            if (word != "u" && word != "uc")
                flushBytes();
            if (starred || skippedDestinations().contains(word)) {
                state.skip = true;
                starred = false;
                continue;
            }
            const bool on = !hasParam || param != 0;
            if (word == "par" || word == "sect" || word == "page") {
                if (!state.skip)
                    html.paragraph();
            } else if (word == "line") {
                emitChar(u'\n');
            } else if (word == "tab") {
                emitChar(u'\t');
            } else if (word == "b") {
                state.format.bold = on;
            } else if (word == "i") {
                state.format.italic = on;
            } else if (word == "ul") {
                state.format.underline = on;
            } else if (word == "ulnone") {
                state.format.underline = false;
            } else if (word == "strike") {
                state.format.strike = on;
            } else if (word == "plain") {
                state.format = Format{};
            } else if (word == "ansicpg" && hasParam) {
                codePage = param;
            } else if (word == "uc" && hasParam) {
                state.unicodeSkip = qMax(0, param);
            } else if (word == "u" && hasParam) {
                flushBytes();
                const int code = param < 0 ? param + 65536 : param;
                pendingSkip = 0;
                emitChar(char16_t(code));
                pendingSkip = state.unicodeSkip;
            } else if (word == "emdash") {
                emitChar(0x2014);
            } else if (word == "endash") {
                emitChar(0x2013);
            } else if (word == "bullet") {
                emitChar(0x2022);
            } else if (word == "lquote") {
                emitChar(0x2018);
            } else if (word == "rquote") {
                emitChar(0x2019);
            } else if (word == "ldblquote") {
                emitChar(0x201C);
            } else if (word == "rdblquote") {
                emitChar(0x201D);
            } else if (word == "bin" && hasParam && param > 0) {
                i += param; // binary data is never text
            }
        }
    }
    flushBytes();
    return html.finish();
}

} // namespace Rendak
