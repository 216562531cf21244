#include "Rendak/RtfTokenizer.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <string_view>
#include <vector>

namespace Rendak {
namespace {

// Destinations whose text is not the document's (the \* ones are dropped whatever their name).
const QSet<QByteArray>& droppedDestinations() {
    static const QSet<QByteArray> words{
        "fonttbl",
        "colortbl",
        "expandedcolortbl",
        "stylesheet",
        "listtable",
        "listoverridetable",
        "revtbl",
        "rsidtbl",
        "info",
        "author",
        "operator",
        "title",
        "comment",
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
        "bkmkstart",
        "bkmkend",
        "annotation",
        "atnid",
        "atnauthor",
        "pntxtb",
        "pntxta",
        "nonesttables"}; // the flattened copy of a nested table, for readers without them
    return words;
}

// The characters that named control words stand for.
char16_t namedCharacter(std::string_view word) {
    static constexpr struct {
        std::string_view word;
        char16_t character;
    } names[] = {{"emdash", 0x2014},    {"endash", 0x2013},    {"emspace", 0x2003}, {"enspace", 0x2002},
                 {"qmspace", 0x2005},   {"bullet", 0x2022},    {"lquote", 0x2018},  {"rquote", 0x2019},
                 {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"zwj", 0x200D},     {"zwnj", 0x200C}};
    for (const auto& name : names) {
        if (word == name.word)
            return name.character;
    }
    return 0;
}

QByteArray codePageName(long long codePage) {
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

// Whether the code page reads every ASCII byte as that character, so that a run of ASCII bytes
// needs no decoder: asked only of code pages without shift states, and checked with the decoder.
bool keepsAscii(const QByteArray& name) {
    static const QSet<QByteArray> withoutShifts{
        "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "UTF-8",        "IBM437",       "IBM850",
        "macintosh",    "Shift_JIS",    "GBK",          "EUC-KR",       "Big5"};
    if (!withoutShifts.contains(name))
        return false;
    QByteArray ascii(128, Qt::Uninitialized);
    for (int c = 0; c < 128; ++c)
        ascii[c] = char(c);
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    return decoder.isValid() && decoder.decode(ascii) == QString::fromLatin1(ascii);
}

bool isAscii(QByteArrayView bytes) {
    uchar any = 0; // no early exit: the loop vectorises
    for (const char c : bytes)
        any |= uchar(c);
    return any < 0x80;
}

bool isNote(std::string_view word) {
    return word == "footnote";
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

struct GroupState {
    bool skip = false;
    bool nestTableProps = false; // inside {\*\nesttableprops ...}, which holds the inner row's end
    bool starred = false;        // \* has just been read: the next word names the destination
    bool skipBeforeStar = false;
    int unicodeSkip = 1; // \ucN: fallback characters that follow each \uN
};

class Tokenizer {
public:
    Tokenizer(const QByteArray& rtf, RtfSink& sink) : m_in(rtf), m_sink(sink) { setCodePage("windows-1252"); }

    void run(qsizetype start) {
        std::vector<GroupState> stack;
        GroupState state;
        qsizetype i = start;
        const qsizetype n = m_in.size();
        while (i < n) {
            const char c = m_in[i];
            if (c == '{') {
                const bool reported = !stack.empty() && !state.skip;
                stack.push_back(state);
                m_pendingSkip = 0;
                ++i;
                if (reported) {
                    flush();
                    m_sink.groupStart();
                }
                continue;
            }
            if (c == '}') {
                m_pendingSkip = 0;
                if (stack.empty())
                    break;
                flush();
                state = stack.back();
                stack.pop_back();
                ++i;
                if (stack.empty())
                    break; // the document's own group has closed
                if (!state.skip)
                    m_sink.groupEnd();
                continue;
            }
            if (c == '\\') {
                i = control(i + 1, state);
                continue;
            }
            if (state.skip) {
                i = endOfText(i + 1, false);
                continue;
            }
            if (c == '\r' || c == '\n' || c == '\0') {
                ++i;
                continue;
            }
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                ++i;
                continue;
            }
            // The whole run of plain text goes in at once, not byte by byte.
            const qsizetype end = endOfText(i + 1, true);
            m_bytes.append(m_in.constData() + i, end - i);
            i = end;
        }
        flush();
        if (m_highSurrogate) {
            m_highSurrogate = 0;
            m_sink.text(QString(QChar(QChar::ReplacementCharacter)));
        }
    }

private:
    // Where the plain text from i ends: at a brace, a backslash or (when line ends and NULs count,
    // as they do outside dropped groups) at one of those.
    qsizetype endOfText(qsizetype i, bool lineEnds) const {
        const char* data = m_in.constData();
        const qsizetype n = m_in.size();
        while (i < n) {
            const char c = data[i];
            if (c == '{' || c == '}' || c == '\\' || (lineEnds && (c == '\r' || c == '\n' || c == '\0')))
                break;
            ++i;
        }
        return i;
    }

    qsizetype control(qsizetype i, GroupState& state) {
        const qsizetype n = m_in.size();
        if (i >= n)
            return i;
        const char c = m_in[i];
        if (isLetter(c)) {
            qsizetype end = i;
            while (end < n && end - i < 32 && isLetter(m_in[end]))
                ++end;
            // A string view: its comparisons with literals compile to a few instructions.
            const std::string_view word(m_in.constData() + i, size_t(end - i));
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
            if (word == "bin") // raw binary data follows; it is never text
                return qMin(n, end + (hasParam && param > 0 ? qsizetype(param) : 0));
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
            state.starred = true;
            state.skipBeforeStar = state.skip;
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
            text(u"\u00A0");
            break;
        case '_':
            text(u"\u2011");
            break;
        case '\n':
        case '\r':
            word("par", false, 0);
            break;
        default: // \- optional hyphen, \| and \: index marks
            break;
        }
        return i + 1;
    }

    void controlWord(std::string_view name, bool hasParam, long long param, GroupState& state) {
        if (state.starred) {
            state.starred = false;
            // Notes are text, though writers star them.
            if (isNote(name))
                state.skip = state.skipBeforeStar;
        }
        if (name == "nesttableprops") {
            state.nestTableProps = true;
            state.skip = true;
            return;
        }
        // The inner row's end is written inside the otherwise dropped properties group.
        if (name == "nestrow" && state.nestTableProps) {
            word(name, false, 0);
            return;
        }
        // Looked up without copying the word: this runs for every control word.
        if (droppedDestinations().contains(QByteArray::fromRawData(name.data(), qsizetype(name.size())))) {
            state.skip = true;
            return;
        }
        if (name == "uc") {
            state.unicodeSkip = hasParam && param >= 0 ? int(qMin(param, 16LL)) : 1;
            return;
        }
        if (name == "ansicpg" && hasParam) {
            setCodePage(codePageName(param));
            return;
        }
        if (name == "mac" || name == "pc" || name == "pca") {
            setCodePage(name == "mac" ? "macintosh" : name == "pc" ? "IBM437" : "IBM850");
            return;
        }
        if (state.skip)
            return;
        if (name == "u" && hasParam) {
            long long value = param < 0 ? param + 65536 : param;
            if (m_pendingSkip > 0) {
                // A \u inside the fallback of another counts as one of its characters.
                --m_pendingSkip;
                return;
            }
            if (value >= 0 && value <= 0xFFFF) {
                const char16_t unit = char16_t(value);
                text(QStringView(&unit, 1));
            }
            m_pendingSkip = state.unicodeSkip;
            return;
        }
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        if (const char16_t character = namedCharacter(name)) {
            text(QStringView(&character, 1));
            return;
        }
        word(name, hasParam, int(qBound(-2147483647LL, param, 2147483647LL)));
    }

    void word(std::string_view name, bool hasParam, int param) {
        flush();
        endSurrogate();
        m_sink.controlWord(QByteArrayView(name.data(), qsizetype(name.size())), hasParam, param);
    }

    // Text with its surrogate pairs whole: \uN gives one UTF-16 unit at a time. It waits in m_text
    // for the next group, control word or the end, so the sink gets each stretch in one piece.
    void text(QStringView text) {
        flushBytes();
        if (text.isEmpty())
            return;
        if (m_highSurrogate) {
            if (text.front().isLowSurrogate()) {
                m_text += QChar(m_highSurrogate);
                m_text += text.front();
                text = text.sliced(1);
            } else {
                m_text += QChar(QChar::ReplacementCharacter);
            }
            m_highSurrogate = 0;
        }
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            m_highSurrogate = text.back().unicode();
            text.chop(1);
        }
        if (text.isEmpty())
            return;
        const qsizetype from = m_text.size();
        m_text += text;
        QChar* units = m_text.data();
        for (qsizetype i = from; i < m_text.size(); ++i) {
            if (units[i].isHighSurrogate() && i + 1 < m_text.size() && units[i + 1].isLowSurrogate())
                ++i;
            else if (units[i].isSurrogate())
                units[i] = QChar(QChar::ReplacementCharacter);
        }
    }

    void endSurrogate() {
        if (!m_highSurrogate)
            return;
        m_highSurrogate = 0;
        m_sink.text(QString(QChar(QChar::ReplacementCharacter)));
    }

    void flushBytes() {
        if (m_bytes.isEmpty())
            return;
        if (!m_decoder.isValid() || (m_keepsAscii && isAscii(m_bytes))) {
            // Latin 1 holds no surrogates: only one still waiting for its pair needs care.
            if (m_highSurrogate) {
                m_text += QChar(QChar::ReplacementCharacter);
                m_highSurrogate = 0;
            }
            m_text += QLatin1StringView(m_bytes);
            m_bytes.resize(0); // keeps its capacity for the next run
            return;
        }
        const QString decoded = m_decoder.decode(m_bytes);
        m_bytes.resize(0);
        if (!decoded.isEmpty())
            text(decoded);
    }

    void flush() {
        flushBytes();
        if (m_text.isEmpty())
            return;
        m_sink.text(m_text);
        m_text.resize(0);
    }

    void setCodePage(const QByteArray& name) {
        flushBytes(); // bytes read so far keep the code page they were written in
        // The same page again keeps its decoder: a document may name it thousands of times.
        if (!m_codePage.isNull() && name == m_codePage)
            return;
        m_codePage = name;
        QByteArray used = name;
        QStringDecoder decoder(used.constData(), QStringConverter::Flag::Stateless);
        if (!decoder.isValid()) {
            used = "windows-1252";
            decoder = QStringDecoder(used.constData(), QStringConverter::Flag::Stateless);
        }
        m_decoder = std::move(decoder);
        // Asked once a page: a document may switch between two of them thousands of times.
        auto known = m_keepsAsciiOf.constFind(used);
        if (known == m_keepsAsciiOf.cend())
            known = m_keepsAsciiOf.insert(used, keepsAscii(used));
        m_keepsAscii = *known;
    }

    const QByteArray& m_in;
    RtfSink& m_sink;
    QByteArray m_bytes;    // undecoded bytes of the current run
    QString m_text;        // decoded text not yet given to the sink
    QByteArray m_codePage; // as the document names it
    QStringDecoder m_decoder;
    bool m_keepsAscii = false; // a run of ASCII bytes is read as Latin 1, as the decoder would
    QHash<QByteArray, bool> m_keepsAsciiOf;
    int m_pendingSkip = 0;
    char16_t m_highSurrogate = 0;
};

} // namespace

bool tokenizeRtf(const QByteArray& rtf, RtfSink& sink) {
    qsizetype start = 0;
    while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n'))
        ++start;
    if (!QByteArrayView(rtf).sliced(start).startsWith("{\\rtf"))
        return false;
    Tokenizer(rtf, sink).run(start);
    return true;
}

} // namespace Rendak
