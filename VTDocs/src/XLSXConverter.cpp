#include "VTDocs/XLSXConverter.h"

#include "VTDocs/DOCXConverter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/TextTrimming.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/XLSXReader.h"
#include "VTDocs/XMLEvents.h"

#include <QBitArray>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>

using Element = DocumentStructure::Element;
using ElementType = DocumentStructure::ElementType;

namespace xlsx_detail {

// A sheet's matrix of texts, read from its table's rows when asked for: a copy of each row's texts
// beside the rows held a large sheet a fifth larger, and the Markdown never reads it.
struct TableTexts {
    QList<Element> rows;

    QVariantList toList() const {
        QVariantList data;
        data.reserve(rows.size());
        for (const Element& row : rows) {
            QStringList texts;
            texts.reserve(row.children.size());
            for (const Element& cell : row.children)
                texts.append(cell.content());
            data.append(QVariant(std::move(texts)));
        }
        return data;
    }
    // Equal when their matrices are: two attribute maps compare by what they hold.
    bool operator==(const TableTexts& other) const { return toList() == other.toList(); }
};

} // namespace xlsx_detail

Q_DECLARE_METATYPE(xlsx_detail::TableTexts)

namespace {

// Read as a list (QVariant::toList(), or a conversion to QVariantList), the matrix is made.
void registerTableTexts() {
    static const bool registered =
        QMetaType::registerConverter<xlsx_detail::TableTexts, QVariantList>(&xlsx_detail::TableTexts::toList);
    (void)registered;
}

DocumentStructure partialDocument(const QString& path) {
    return DocumentStructure(
        {Element(ElementType::heading(1), QStringLiteral("Excel File: ") + QFileInfo(path).fileName()),
         Element(ElementType::paragraph(),
                 QStringLiteral("This Excel file could not be fully processed. It may be in a format that is not fully "
                                "supported, contain protected content, or have a complex structure.")),
         Element(ElementType::paragraph(),
                 QStringLiteral("Try opening the file in Excel and saving it as a simple XLSX file without protection, "
                                "macros, or custom formatting for better compatibility."))},
        QVariantMap{{QStringLiteral("documentType"), QStringLiteral("xlsx")},
                    {QStringLiteral("conversionStatus"), QStringLiteral("partial")}});
}

Element paragraph(const QString& text) {
    return Element(ElementType::paragraph(), text);
}

// Nothing but white space and line breaks, as trimming would find it, without a copy.
bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return TextTrimming::isLineBreak(c) || TextTrimming::isSpaceOrTab(c); });
}

// A shared-string entry's text: its plain text, or else its rich-text runs joined; none when it has
// neither (a cell of it then gives its own value).
std::optional<QString> entryText(const XLSXSharedString& entry) {
    if (entry.text)
        return *entry.text;
    if (!entry.runs.isEmpty())
        return entry.runs.join(QString());
    return std::nullopt;
}

// A shared-string table as its cells read it: each entry's text, or none. A list of texts a third
// the size of the reader's entries, which need not be held while the sheets are read.
class SharedTexts {
public:
    explicit SharedTexts(const QList<XLSXSharedString>& entries) : m_given(entries.size()) {
        m_texts.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            std::optional<QString> text = entryText(entries[i]);
            if (text)
                m_given.setBit(i);
            m_texts.append(text ? *std::move(text) : QString());
        }
    }
    // The entry's text; nothing for an index outside the table or an entry without one.
    std::optional<QString> text(qint64 index) const {
        if (index < 0 || index >= m_texts.size() || !m_given.testBit(index))
            return std::nullopt;
        return m_texts[index];
    }

private:
    QStringList m_texts;
    QBitArray m_given;
};

// The cell's text; `shared` gives a shared-string entry's text by its index, or nothing (and is
// asked only when the workbook has a table).
template <typename Shared> QString textOf(const XLSXCell& cell, bool hasTable, const Shared& shared) {
    if (!cell.value || isBlank(*cell.value))
        return {};
    const QString& value = *cell.value;
    if (hasTable && cell.type == u"s") {
        if (const std::optional<qint64> index = XMLEvents::decimalInteger(value)) {
            if (std::optional<QString> text = shared(*index))
                return *std::move(text);
        }
    }
    // Text cells keep their text as written: "1.1" stays "1.1", whatever it looks like.
    if (cell.type == u"s" || cell.type == u"inlineStr" || cell.type == u"str")
        return value;
    if (cell.type == u"b") {
        if (value == u"1")
            return QStringLiteral("TRUE");
        if (value == u"0")
            return QStringLiteral("FALSE");
    }
    if (!value.front().isSpace() && !value.back().isSpace()) {
        bool ok = false;
        // The C locale: the process locale may write "0,50".
        const double number = QLocale::c().toDouble(value, &ok);
        if (ok) {
            const QString text = std::isnan(number) || number != std::floor(number)
                                     ? QLocale::c().toString(number, 'f', 2)
                                     : QLocale::c().toString(number, 'f', 0);
            // The longer texts come with room to grow ("18750.25" with room for 24): a copy of its
            // own length, as every cell's text is held until the sheet is written.
            if (text.capacity() - text.size() >= 8)
                return QString(text.constData(), text.size());
            return text;
        }
    }
    return value;
}

// The cell's text with the table, if any.
QString textOf(const XLSXCell& cell, const SharedTexts* shared) {
    return textOf(cell, shared != nullptr, [shared](qint64 index) { return shared->text(index); });
}

// The texts of the cells read lately, by type and value: sheets repeat their values (dates,
// categories, flags) and every cell's text is held until the sheet is written, so equal cells share
// one text, formatted once. Shared-string cells share their entry's text already. A text met again
// outlasts a few others that want its place: one-off values (ids, amounts) would otherwise push the
// repeated ones out and each would be made anew. Values are kept in the table itself: a copy of
// each value the table holds would leave holes among the sheet's texts, which later texts fill, so
// that writing the sheet out frees its memory in scattered pieces.
class RecentTexts {
public:
    QString text(const XLSXCell& cell, const SharedTexts* sharedStrings) {
        const int type = typeCode(cell.type);
        if (!cell.value || type < 0 || cell.value->size() > maximumValue)
            return textOf(cell, sharedStrings);
        const QString& value = *cell.value;
        if (!m_slots)
            m_slots = std::make_unique<Slot[]>(slotCount);
        Slot& slot = m_slots[qHash(value) % slotCount];
        if (slot.holds(type, value)) {
            slot.hits = std::min(slot.hits + 1, maximumHits);
            return slot.text;
        }
        QString text = textOf(cell, sharedStrings);
        if (slot.length >= 0 && slot.hits > 0) {
            --slot.hits;
        } else {
            slot.type = type;
            slot.length = int(value.size());
            std::copy(QStringView(value).utf16(), QStringView(value).utf16() + value.size(), slot.value);
            slot.text = text;
            slot.hits = 0;
        }
        return text;
    }
    void clear() { m_slots.reset(); }

private:
    static constexpr size_t slotCount = 4096;
    static constexpr int maximumHits = 3;
    static constexpr int maximumValue = 24; // numbers and dates fit
    // The published types but shared strings, and none; -1 for those not kept.
    static int typeCode(const std::optional<QString>& type) {
        if (!type)
            return 0;
        static const QStringView kept[] = {u"n", u"b", u"str", u"inlineStr", u"e", u"d"};
        for (int i = 0; i < int(std::size(kept)); ++i) {
            if (*type == kept[i])
                return i + 1;
        }
        return -1;
    }
    struct Slot {
        int length = -1; // none kept
        int type = 0;
        int hits = 0;
        char16_t value[maximumValue];
        QString text;
        bool holds(int otherType, const QString& other) const {
            return length == other.size() && type == otherType &&
                   std::equal(QStringView(other).utf16(), QStringView(other).utf16() + length, value);
        }
    };
    std::unique_ptr<Slot[]> m_slots;
};

// Builds a sheet's table while the rows are read, so that neither the sheet's cells nor a second
// copy of its texts is held beside the table. The rows of texts are made from the cells once the
// sheet is read, when the room of the reader and its shared strings can serve them.
struct SheetTable : XLSXReader::RowSink {
    SheetTable(const SharedTexts* sharedStrings, qint64& characters)
        : sharedStrings(sharedStrings), characters(characters) {}

    const SharedTexts* sharedStrings; // none without a table
    qint64& characters;               // the workbook's cells' so far
    QList<Element> rows;
    int width = 0;
    bool usesSharedStrings = false;
    bool tooLarge = false;
    bool tooManyCharacters = false;
    RecentTexts recent;

    void dataSection() override {
        rows.clear();
        width = 0;
        usesSharedStrings = false;
        tooLarge = tooManyCharacters = false;
        recent.clear();
    }

    // Room for the declared rows at once, within the table's bound and a bound of its own (a small
    // file may declare a million rows): a list that grows holds its old and new room side by side.
    static constexpr qint64 maximumRoom = 262144;
    void declaredSize(qint64 declaredRows, int columns) override {
        const qint64 bound = std::min(XLSXConverter::maximumTableCells / std::max(columns, 1), maximumRoom);
        const qsizetype room = qsizetype(std::min(declaredRows, bound));
        rows.reserve(room);
    }

    // Rows whose cells are all blank are left out; the table is as wide as its widest row.
    void row(const XLSXRow& row) override {
        int rowWidth = 0;
        bool any = false;
        for (const XLSXCell& cell : row.cells) {
            rowWidth = std::max(rowWidth, cell.column + 1);
            any = any || (cell.value && !isBlank(*cell.value));
            usesSharedStrings = usesSharedStrings || cell.type == u"s";
        }
        if (!any)
            return;
        width = std::max(width, rowWidth);
        if (tooLarge)
            return;
        // Neither the rows nor the width ever shrink: a table past the bound stays past it.
        if (qint64(rows.size() + 1) * width > XLSXConverter::maximumTableCells) {
            tooLarge = true;
            rows = QList<Element>();
            return;
        }
        QStringList rowTexts(rowWidth);
        // Each cell goes to its own column: rows leave empty cells out.
        for (const XLSXCell& cell : row.cells) {
            rowTexts[cell.column] = recent.text(cell, sharedStrings);
            characters += rowTexts[cell.column].size();
        }
        if (characters > XLSXConverter::maximumTableCharacters) {
            tooManyCharacters = tooLarge = true;
            rows = QList<Element>();
            return;
        }
        QList<Element> cells;
        cells.reserve(rowWidth);
        for (const QString& text : std::as_const(rowTexts))
            cells.append(Element(ElementType::tableCell(), text));
        rows.append(Element(ElementType::tableRow(), QString(), {}, std::move(cells)));
    }

    // The sheet's element once all rows are read.
    Element element() {
        recent.clear();
        if (rows.isEmpty() && !tooLarge)
            return paragraph(QStringLiteral("Sheet is empty or contains no usable data"));
        if (tooManyCharacters)
            throw std::runtime_error(QStringLiteral("The workbook's cells would hold more than %1 characters.")
                                         .arg(XLSXConverter::maximumTableCharacters)
                                         .toStdString());
        if (tooLarge)
            throw std::runtime_error(QStringLiteral("The worksheet would make a table of more than %1 cells.")
                                         .arg(XLSXConverter::maximumTableCells)
                                         .toStdString());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QList<Element>& cells = rows[i].children;
            if (cells.size() >= width)
                continue;
            cells.reserve(width); // padding a short row takes the room it needs, not a growing list's
            while (cells.size() < width)
                cells.append(Element(ElementType::tableCell(), QString()));
        }
        // The matrix of texts is the rows' own (a copy of the list shares it).
        registerTableTexts();
        const QVariant data = QVariant::fromValue(xlsx_detail::TableTexts{rows});
        return Element(ElementType::table(), QString(),
                       QVariantMap{{QStringLiteral("tableData"), data}, {QStringLiteral("hasHeaders"), true}},
                       std::move(rows));
    }
};

} // namespace

QString XLSXConverter::cellText(const XLSXCell& cell, const std::optional<QList<XLSXSharedString>>& sharedStrings) {
    return textOf(cell, sharedStrings.has_value(), [&sharedStrings](qint64 index) -> std::optional<QString> {
        if (index < 0 || index >= sharedStrings->size())
            return std::nullopt;
        return entryText(sharedStrings->at(index));
    });
}

DocumentStructure XLSXConverter::convertFile(const QString& path) const {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"xls")
        return unsupportedFormatStructure(
            QStringLiteral("XLS file format is not supported. Try converting to XLSX and try again."));
    if (!QFileInfo::exists(path))
        throw VTDocsError::fileNotFound();

    std::unique_ptr<XLSXReader> reader = XLSXReader::open(path, m_limits);
    if (!reader) {
        if (extension == u"xlsx")
            throw VTDocsError::conversionFailed(
                QStringLiteral("Failed to open XLSX file. The file may be corrupted or password protected."));
        throw VTDocsError::conversionFailed(QStringLiteral("File appears to be a '") + extension +
                                            QStringLiteral("' file, not a proper XLSX file."));
    }

    QStringList paths;
    try {
        paths = reader->worksheetPaths();
    } catch (const XLSXReaderError& error) {
        switch (error.kind()) {
        case XLSXReaderError::Kind::archiveEntryNotFound:
            throw VTDocsError::conversionFailed(QStringLiteral("The file appears to be missing required components. It "
                                                               "may be corrupted or in a non-standard format."));
        case XLSXReaderError::Kind::invalidCellReference:
            throw VTDocsError::conversionFailed(QStringLiteral("Invalid cell reference found in the Excel file."));
        default:
            throw VTDocsError::conversionFailed(QStringLiteral("Failed to parse worksheet paths: ") +
                                                error.localizedDescription());
        }
    } catch (const std::exception&) {
        int workbooks = 0;
        try {
            workbooks = reader->workbookCount();
        } catch (const std::exception&) {
            workbooks = 0;
        }
        if (workbooks > 0)
            return partialDocument(path);
        throw VTDocsError::conversionFailed(QStringLiteral(
            "Failed to parse worksheet paths: The data couldn't be read because it isn't in the correct format."));
    }
    if (paths.isEmpty())
        return partialDocument(path);

    // A table that is there but cannot be read would make its cells show their positions in it in
    // place of their text: such a workbook is refused, or given as not fully read.
    std::optional<SharedTexts> sharedStrings;
    bool sharedStringsUnreadable = false;
    try {
        if (const std::optional<QList<XLSXSharedString>> entries = reader->sharedStrings())
            sharedStrings.emplace(*entries);
    } catch (const XLSXReaderError& error) {
        if (error.kind() == XLSXReaderError::Kind::tooManySharedStrings)
            throw VTDocsError::conversionFailed(error.localizedDescription());
        sharedStringsUnreadable = true;
    } catch (const ZIPExtractorError& error) {
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract XLSX: ") + error.localizedDescription());
    } catch (const std::exception&) {
        sharedStringsUnreadable = true;
    }
    QList<Element> elements;
    QStringList names;
    bool anyRead = false;
    qint64 characters = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString name = QStringLiteral("Sheet") + QString::number(i + 1);
        names.append(name);
        elements.append(
            Element(ElementType::horizontalRule(), name,
                    QVariantMap{{QStringLiteral("isSheetDelimiter"), true}, {QStringLiteral("sheetName"), name}}));
        SheetTable table(sharedStrings ? &*sharedStrings : nullptr, characters);
        bool hasData = false;
        try {
            hasData = reader->worksheetRows(paths[i], table);
        } catch (const std::exception& error) {
            elements.append(paragraph(QStringLiteral("Error parsing worksheet: ") + describeError(error)));
            continue;
        }
        if (sharedStringsUnreadable && hasData && table.usesSharedStrings)
            return partialDocument(path);
        // After the last sheet neither the package nor the shared strings' list (the cells share
        // their texts) is needed: their room serves the sheet's element.
        if (i == paths.size() - 1) {
            sharedStrings.reset();
            reader.reset();
        }
        try {
            elements.append(hasData ? table.element() : paragraph(QStringLiteral("No data found in worksheet")));
            anyRead = true;
        } catch (const std::exception& error) {
            elements.append(paragraph(QStringLiteral("Error parsing worksheet: ") + describeError(error)));
        }
    }
    if (!anyRead)
        return partialDocument(path);
    return DocumentStructure(elements, QVariantMap{{QStringLiteral("documentType"), QStringLiteral("xlsx")},
                                                   {QStringLiteral("sheetNames"), names},
                                                   {QStringLiteral("sheetCount"), int(names.size())}});
}

QCoro::Task<DocumentStructure> XLSXConverter::convert(QUrl fileURL, ConversionOptions) {
    QCoro::Task<DocumentStructure> work = offThread([this, path = fileURL.toLocalFile()] { return convertFile(path); });
    co_return co_await work;
}
