#include "VTDocs/RTFReader.h"

#include <QSet>
#include <QStringDecoder>

#include <vector>

namespace {

struct GroupState {
    bool skip = false;
    bool nestTableProps = false; // inside {\*\nesttableprops ...}, which holds the inner row's end
    int unicodeSkip = 1;         // \ucN: fallback characters that follow each \uN
};

const QSet<QByteArray>& destinations() {
    static const QSet<QByteArray> words{
        "fonttbl",
        "colortbl",
        "stylesheet",
        "listtable",
        "listoverridetable",
        "revtbl",
        "rsidtbl",
        "info",
        "pict",
        "objdata",
        "themedata",
        "colorschememapping",
        "datastore",
        "latentstyles",
        "generator",
        "xmlnstbl",
        "fldinst",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "filetbl",
        "pgdsctbl",
        "nonshppict",
        "shpinst",
        "footnote",
        "bkmkstart",
        "bkmkend",
        "annotation",
        "atnid",
        "atnauthor",
        "nonesttables"}; // the flattened copy of a nested table, for readers without them
    return words;
}

QByteArray codePageName(int codePage) {
    switch (codePage) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "EUC-KR";
    case 950:
        return "Big5";
    case 10000:
        return "macintosh";
    case 65001:
        return "UTF-8";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

class Reader {
public:
    explicit Reader(const QByteArray& rtf) : m_in(rtf) { setCodePage("windows-1252"); }

    QString run(qsizetype start) {
        std::vector<GroupState> stack;
        GroupState state;
        qsizetype i = start;
        const qsizetype n = m_in.size();
        while (i < n) {
            const char c = m_in[i];
            if (c == '{') {
                stack.push_back(state);
                m_pendingSkip = 0;
                ++i;
                continue;
            }
            if (c == '}') {
                m_pendingSkip = 0;
                if (stack.empty())
                    break;
                flushBytes(state);
                state = stack.back();
                stack.pop_back();
                ++i;
                if (stack.empty())
                    break; // the document's own group has closed
                continue;
            }
            if (c == '\\') {
                i = control(i + 1, state);
                continue;
            }
            ++i;
            if (c == '\r' || c == '\n' || c == '\0')
                continue;
            if (state.skip)
                continue;
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                continue;
            }
            m_bytes.append(c);
        }
        flushBytes(state);
        return finish();
    }

private:
    qsizetype control(qsizetype i, GroupState& state) {
        const qsizetype n = m_in.size();
        if (i >= n)
            return i;
        const char c = m_in[i];
        if (isLetter(c)) {
            qsizetype end = i;
            while (end < n && end - i < 32 && isLetter(m_in[end]))
                ++end;
            const QByteArray word = m_in.mid(i, end - i);
            bool hasParam = false;
            long long param = 0;
            bool negative = false;
            if (end < n && m_in[end] == '-' && end + 1 < n && isDigit(m_in[end + 1])) {
                negative = true;
                ++end;
            }
            qsizetype digits = 0;
            while (end < n && isDigit(m_in[end])) {
                if (digits < 10)
                    param = param * 10 + (m_in[end] - '0');
                ++digits;
                ++end;
                hasParam = true;
            }
            if (negative)
                param = -param;
            if (end < n && m_in[end] == ' ')
                ++end;
            if (word == "bin") {
                // Raw binary data follows; it is never text.
                const qsizetype length = hasParam && param > 0 ? qsizetype(param) : 0;
                return qMin(n, end + length);
            }
            controlWord(word, hasParam, param, state);
            return end;
        }
        if (c == '\'') {
            if (i + 2 < n && isHex(m_in[i + 1]) && isHex(m_in[i + 2])) {
                if (!state.skip) {
                    if (m_pendingSkip > 0)
                        --m_pendingSkip;
                    else
                        m_bytes.append(char(hexValue(m_in[i + 1]) * 16 + hexValue(m_in[i + 2])));
                }
                return i + 3;
            }
            return i + 1;
        }
        // A control symbol.
        if (c == '*') {
            state.skip = true;
            return i + 1;
        }
        if (state.skip)
            return i + 1;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return i + 1;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            m_bytes.append(c);
            break;
        case '~':
            appendText(state, QString(QChar(0x00A0)));
            break;
        case '_':
            appendText(state, QString(QChar(0x2011)));
            break;
        case '\n':
        case '\r':
            appendText(state, QStringLiteral("\n"));
            break;
        default: // \- optional hyphen, \| and \: index marks
            break;
        }
        return i + 1;
    }

    void controlWord(const QByteArray& word, bool hasParam, long long param, GroupState& state) {
        if (word == "nesttableprops") {
            state.nestTableProps = true;
            state.skip = true;
            return;
        }
        // The inner row's end is written inside the otherwise skipped properties group.
        if (word == "nestrow" && state.nestTableProps) {
            endRow(state, QStringLiteral("\n"));
            return;
        }
        if (destinations().contains(word)) {
            state.skip = true;
            return;
        }
        if (word == "uc") {
            state.unicodeSkip = hasParam && param >= 0 ? int(qMin(param, 16LL)) : 1;
            return;
        }
        if (word == "ansicpg" && hasParam) {
            setCodePage(codePageName(int(param)));
            return;
        }
        if (word == "mac") {
            setCodePage("macintosh");
            return;
        }
        if (word == "pc") {
            setCodePage("IBM437");
            return;
        }
        if (word == "pca") {
            setCodePage("IBM850");
            return;
        }
        if (state.skip)
            return;
        if (word == "u" && hasParam) {
            long long value = param;
            if (value < 0)
                value += 65536;
            if (m_pendingSkip > 0) {
                // A \u inside the fallback of another counts as one of its characters.
                --m_pendingSkip;
                return;
            }
            if (value >= 0 && value <= 0xFFFF)
                appendText(state, QString(QChar(char16_t(value))));
            m_pendingSkip = state.unicodeSkip;
            return;
        }
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        QString text;
        if (word == "par" || word == "sect" || word == "line" || word == "page" || word == "nestrow")
            text = QStringLiteral("\n");
        else if (word == "row")
            text = QStringLiteral("\n");
        else if (word == "cell" || word == "nestcell" || word == "tab")
            text = QStringLiteral("\t");
        else if (word == "emdash")
            text = QChar(0x2014);
        else if (word == "endash")
            text = QChar(0x2013);
        else if (word == "emspace")
            text = QChar(0x2003);
        else if (word == "enspace")
            text = QChar(0x2002);
        else if (word == "qmspace")
            text = QChar(0x2005);
        else if (word == "bullet")
            text = QChar(0x2022);
        else if (word == "lquote")
            text = QChar(0x2018);
        else if (word == "rquote")
            text = QChar(0x2019);
        else if (word == "ldblquote")
            text = QChar(0x201C);
        else if (word == "rdblquote")
            text = QChar(0x201D);
        else if (word == "zwj")
            text = QChar(0x200D);
        else if (word == "zwnj")
            text = QChar(0x200C);
        if (text.isEmpty())
            return;
        if (word == "row" || word == "nestrow") {
            endRow(state, text);
            return;
        }
        appendText(state, text);
    }

    // The last cell's tab ends the row instead.
    void endRow(const GroupState& state, const QString& text) {
        flushBytes(state);
        if (m_out.endsWith(u'\t'))
            m_out.chop(1);
        appendText(state, text);
    }

    void appendText(const GroupState& state, const QString& text) {
        flushBytes(state);
        m_out += text;
    }

    void flushBytes(const GroupState&) {
        if (m_bytes.isEmpty())
            return;
        m_out += m_decoder.isValid() ? m_decoder.decode(m_bytes) : QString::fromLatin1(m_bytes);
        m_bytes.clear();
    }

    void setCodePage(const QByteArray& name) {
        QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
        if (!decoder.isValid())
            decoder = QStringDecoder("windows-1252", QStringConverter::Flag::Stateless);
        m_decoder = std::move(decoder);
    }

    QString finish() {
        // Unpaired surrogates from \u escapes become replacement characters.
        for (qsizetype i = 0; i < m_out.size(); ++i) {
            const QChar ch = m_out.at(i);
            if (ch.isHighSurrogate() && i + 1 < m_out.size() && m_out.at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            if (ch.isSurrogate())
                m_out[i] = QChar(QChar::ReplacementCharacter);
        }
        return m_out;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static int hexValue(char c) {
        if (isDigit(c))
            return c - '0';
        return (c | 0x20) - 'a' + 10;
    }

    const QByteArray& m_in;
    QByteArray m_bytes;
    QString m_out;
    QStringDecoder m_decoder;
    int m_pendingSkip = 0;
};

} // namespace

std::optional<QString> RTFReader::plainText(const QByteArray& rtf) {
    qsizetype start = 0;
    while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n'))
        ++start;
    if (!rtf.mid(start, 5).startsWith("{\\rtf"))
        return std::nullopt;
    return Reader(rtf).run(start);
}
