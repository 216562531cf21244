#include "VTDocs/RTFReader.h"

#include "Rendak/RtfTokenizer.h"

#include "TableFill.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <string_view>

namespace {

// Builds the text from the tokens: paragraphs end in line feeds, tables become pipe tables,
// footnotes and endnotes go after the body as Markdown footnotes.
class TextBuilder : public Rendak::RtfSink {
public:
    // The text goes behind head, which the tests of what came before do not see.
    explicit TextBuilder(const QString& head) : m_out(head), m_start(head.size()) {}

    void text(const QString& text) override {
        if (m_noteDepth > 0) {
            m_note += text;
        } else if (m_inTable) {
            m_cell += QString(text).replace(u'|', QStringLiteral("\\|"));
        } else {
            endTable();
            m_out += text;
        }
    }

    void groupStart() override { ++m_depth; }

    void groupEnd() override {
        if (m_noteDepth > 0 && m_depth == m_noteDepth) {
            m_noteDepth = 0;
            m_notes.append(m_note.simplified());
            m_note.clear();
            text(QStringLiteral("[^%1]").arg(m_notes.size()));
        }
        --m_depth;
    }

    void controlWord(QByteArrayView view, bool, int) override {
        // A string view: its comparisons with literals compile to a few instructions.
        const std::string_view word(view.data(), size_t(view.size()));
        if (word == "footnote") {
            if (m_noteDepth == 0)
                m_noteDepth = m_depth;
            return;
        }
        if (m_noteDepth > 0) {
            // A note is one line of its own.
            if (word == "par" || word == "line" || word == "tab" || word == "cell" || word == "nestcell")
                m_note += u' ';
            return;
        }
        if (word == "trowd" || word == "intbl") {
            m_inTable = true;
        } else if (word == "pard") {
            m_inTable = false;
        } else if (word == "cell") {
            m_row.append(m_cell.simplified());
            m_cell.clear();
            m_paragraphEnd = 0;
        } else if (word == "nestcell") {
            m_innerRow.append(m_cell.mid(m_paragraphEnd).simplified());
            m_cell.truncate(m_paragraphEnd);
        } else if (word == "nestrow") {
            // An inner table has no place in a pipe table: its rows stay inside the outer cell.
            m_cell += u' ' + m_innerRow.join(QStringLiteral(" \\| ")) + u' ';
            m_innerRow.clear();
            m_paragraphEnd = m_cell.size();
        } else if (word == "row") {
            if (!m_cell.trimmed().isEmpty())
                m_row.append(m_cell.simplified());
            m_cell.clear();
            m_paragraphEnd = 0;
            m_rows.append(m_row);
            m_row.clear();
        } else if (word == "par" || word == "sect" || word == "line" || word == "page") {
            if (m_inTable) {
                m_cell += u' ';
                m_paragraphEnd = m_cell.size();
            } else {
                text(QStringLiteral("\n"));
            }
        } else if (word == "tab") {
            text(m_inTable ? QStringLiteral(" ") : QStringLiteral("\t"));
        }
    }

    QString finish() {
        m_inTable = false;
        endTable();
        if (!m_notes.isEmpty()) {
            if (!body().endsWith(u'\n'))
                m_out += u'\n';
            m_out += u'\n';
            for (qsizetype i = 0; i < m_notes.size(); ++i)
                m_out += QStringLiteral("[^%1]: %2\n").arg(i + 1).arg(m_notes.at(i));
        }
        return m_out;
    }

private:
    // Writes the rows read so far as a pipe table, the first row its header.
    void endTable() {
        // Called before all text outside tables: the common case costs no copy of the cell.
        if (m_rows.isEmpty() && m_row.isEmpty() && (m_cell.isEmpty() || m_cell.trimmed().isEmpty()))
            return;
        QList<QStringList> rows = m_rows;
        // A row that never ended still shows its text.
        QStringList rest = m_row;
        if (!m_cell.trimmed().isEmpty())
            rest.append(m_cell.simplified());
        m_rows.clear();
        m_row.clear();
        m_cell.clear();
        m_innerRow.clear();
        m_paragraphEnd = 0;
        qsizetype width = 0;
        for (const QStringList& row : rows) {
            for (qsizetype column = row.size(); column > width; --column) {
                if (!row.at(column - 1).isEmpty()) {
                    width = column;
                    break;
                }
            }
        }
        if (!body().isEmpty() && !body().endsWith(u'\n'))
            m_out += u'\n';
        qsizetype cells = 0;
        for (const QStringList& row : rows)
            cells += std::min(row.size(), width);
        const bool fill = TableFill::fillsRows(rows.size(), width, cells);
        if (width > 0) {
            if (!body().isEmpty())
                m_out += u'\n';
            for (qsizetype r = 0; r < rows.size(); ++r) {
                QString line = QStringLiteral("|");
                // At least one cell: a line of one bar is no table row.
                const qsizetype written = r == 0 || fill ? width : std::clamp<qsizetype>(rows.at(r).size(), 1, width);
                for (qsizetype column = 0; column < written; ++column) {
                    const QString cell = column < rows.at(r).size() ? rows.at(r).at(column) : QString();
                    line += cell.isEmpty() ? QStringLiteral("  |") : u' ' + cell + QStringLiteral(" |");
                }
                m_out += line + u'\n';
                if (r == 0)
                    m_out += QStringLiteral("|") + QStringLiteral(" --- |").repeated(width) + u'\n';
            }
            m_out += u'\n';
        }
        if (!rest.isEmpty())
            m_out += rest.join(u' ') + u'\n';
    }

    QStringView body() const { return QStringView(m_out).sliced(m_start); }

    QString m_out;
    qsizetype m_start; // where the text starts behind the head
    int m_depth = 0;
    bool m_inTable = false;
    QString m_cell;
    qsizetype m_paragraphEnd = 0; // where the cell's last paragraph ended: an inner cell starts there
    QStringList m_row;
    QStringList m_innerRow;
    QList<QStringList> m_rows;
    int m_noteDepth = 0; // the group depth of the note being read, 0 outside notes
    QString m_note;
    QStringList m_notes;
};

} // namespace

std::optional<QString> RTFReader::plainText(const QByteArray& rtf) {
    return plainText(rtf, QString());
}

std::optional<QString> RTFReader::plainText(const QByteArray& rtf, const QString& head) {
    TextBuilder builder(head);
    if (!Rendak::tokenizeRtf(rtf, builder))
        return std::nullopt;
    return builder.finish();
}
