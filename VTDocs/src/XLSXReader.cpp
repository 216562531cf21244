/*
 * Reads an Excel workbook out of a ZIP package: where its parts lie, its sheets in workbook order,
 * its shared strings and the cells of a sheet. Each part goes through parsePart, which streams its
 * XML into a handler that gathers state from start, text and end events. The workbook path is
 * worked out once and kept. worksheetPaths stores the workbook's relationships, and sharedStrings
 * looks among those for its part, so worksheetPaths should run first. Sheet rows reach a RowSink
 * one by one during the parse; worksheet uses a sink that collects them.
 */
#include "VTDocs/XLSXReader.h"

#include "VTDocs/RelationshipParserDelegate.h"
#include "VTDocs/XMLEvents.h"
#include "VTDocs/ZIPPackage.h"

#include <stdexcept>

namespace {

const char* const malformed = "The data couldn't be read because it isn't in the correct format.";
// Columns count from 0, so the valid ones run from 0 (A) to 16383 (XFD).
constexpr int maximumColumns = 16384;

XLSXReaderError missing(const QString& entry) {
    return XLSXReaderError(XLSXReaderError::Kind::archiveEntryNotFound,
                           QStringLiteral("The entry \"%1\" is missing from the workbook.").arg(entry));
}

// Streams one part into the handler. A missing part throws, as does one that XMLEvents::parse
// rejects: XML with errors, or a part holding a DTD. An exception thrown inside the handler passes
// straight out to the caller.
void parsePart(ZIPPackage& package, const QString& name, XMLEventHandler& handler) {
    if (!package.contains(name))
        throw missing(name);
    std::unique_ptr<ZIPPackage::Entry> entry = package.open(name);
    const bool parsed = XMLEvents::parse(entry.get(), handler);
    // Asked before the parse result: a read that breaks off also looks like bad XML to the parser,
    // and the entry's own error tells more than the general one.
    entry->throwIfFailed();
    if (!parsed)
        throw std::runtime_error(malformed);
}

// Keeps the final slash so that a name can be appended directly: "xl/workbook.xml" gives "xl/",
// and "workbook.xml" gives an empty text.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

// Gathers relationship ids in the order of the sheet elements, which becomes the order of
// worksheetPaths. XMLEvents gives names in known namespaces a fixed prefix, so "r:id" matches
// whatever prefix the file chose.
struct WorkbookSheets : XMLEventHandler {
    QStringList relationshipIds;
    bool sawWorkbook = false;
    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override {
        if (name == u"workbook")
            sawWorkbook = true;
        if (name == u"sheet") {
            if (auto id = XMLEvents::attribute(attributes, QLatin1StringView("r:id")))
                relationshipIds.append(*id);
        }
    }
    void endElement(QStringView) override {}
};

// Builds the shared-string table. Plain text goes to an item's text, the text of rich runs to its
// runs, and phonetic text is left out. Both limits are enforced by throwing in the middle of the
// parse.
struct SharedStrings : XMLEventHandler {
    QList<XLSXSharedString> strings;
    // Sum over the whole table, in UTF-16 units, of the text that is kept; it isn't reset between
    // items.
    qint64 characterCount = 0;
    int depthInItem = 0; // element depth inside <si>
    bool inRun = false;
    int phonetic = 0;
    bool inText = false;
    QString text;
    static XLSXReaderError tooMany() {
        return XLSXReaderError(XLSXReaderError::Kind::tooManySharedStrings,
                               QStringLiteral("The shared-string table holds more than %1 entries.")
                                   .arg(XLSXReader::maximumSharedStrings));
    }
    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override {
        if (name == u"sst") {
            // Refused by the count it declares, before any entry is read.
            if (const auto declared = XMLEvents::attribute(attributes, QLatin1StringView("uniqueCount"))) {
                // A count that isn't a plain integer, or doesn't fit 64 bits, comes back empty and
                // is ignored; the check at each item still holds the limit.
                const std::optional<qint64> count = XMLEvents::decimalInteger(*declared);
                if (count && *count > XLSXReader::maximumSharedStrings)
                    throw tooMany();
                // Room at once: a list that grows holds its old and new room side by side.
                if (count && *count > 0)
                    strings.reserve(qsizetype(*count));
            }
            return;
        }
        if (name == u"si") {
            // Checked again per item, since the declared count may be absent or lower than the
            // real one.
            if (strings.size() >= XLSXReader::maximumSharedStrings)
                throw tooMany();
            // Appended at the start tag, so an item without text still takes its place and later
            // indexes don't shift.
            strings.append(XLSXSharedString{});
            depthInItem = 1;
            return;
        }
        if (depthInItem == 0)
            return;
        ++depthInItem;
        if (name == u"r")
            inRun = true;
        else if (name == u"rPh")
            ++phonetic;
        else if (name == u"t" && phonetic == 0) {
            inText = true;
            text.resize(0); // its room is kept for the next text
        }
    }
    void endElement(QStringView name) override {
        if (depthInItem == 0)
            return;
        // Mirrors the increment at each start tag: the closing si brings the depth back to 0, and
        // elements between items are then ignored.
        --depthInItem;
        if (name == u"t" && inText) {
            inText = false;
            // The item in progress is the last one, because si appends it before any of its text
            // arrives.
            XLSXSharedString& item = strings.last();
            // Copies of their own length: the table is held while every sheet is read, and the
            // buffer grows ahead of what it holds.
            const QString exact(text.constData(), text.size());
            if (inRun)
                item.runs.append(exact);
            else
                item.text = item.text ? *item.text + exact : exact;
        } else if (name == u"r") {
            inRun = false;
        } else if (name == u"rPh") {
            --phonetic;
        }
    }
    void characters(QStringView chars) override {
        if (!inText)
            return;
        // Counted before the text is appended, so a piece that passes the limit is never stored.
        // One text may arrive in several pieces, which the buffer joins.
        characterCount += chars.size();
        if (characterCount > XLSXReader::maximumSharedCharacters)
            throw XLSXReaderError(XLSXReaderError::Kind::tooManySharedStrings,
                                  QStringLiteral("The shared-string table holds more than %1 characters.")
                                      .arg(XLSXReader::maximumSharedCharacters));
        text += chars;
    }
};

// The attribute's value without a copy; empty when absent.
QStringView attributeView(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.qualifiedName() == name)
            return attribute.value();
    }
    return {};
}

// Tells an absent attribute from an empty one, which attributeView can't. A cell with r="" must
// fail as a bad reference, while one without r takes the next column.
bool hasAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.qualifiedName() == name)
            return true;
    }
    return false;
}

// The published cell types as texts that need no memory of their own (most cells have one).
QString cellType(QStringView type) {
    if (type == u"s")
        return QStringLiteral("s");
    if (type == u"n")
        return QStringLiteral("n");
    if (type == u"b")
        return QStringLiteral("b");
    if (type == u"str")
        return QStringLiteral("str");
    if (type == u"inlineStr")
        return QStringLiteral("inlineStr");
    if (type == u"e")
        return QStringLiteral("e");
    if (type == u"d")
        return QStringLiteral("d");
    // An unknown type is kept as written and left to the caller to judge.
    return type.toString();
}

// A row is handed on when the next one begins or the data section ends: a cell joins the last row
// begun, whatever end tags stood between.
struct Worksheet : XMLEventHandler {
    explicit Worksheet(XLSXReader::RowSink& sink) : sink(sink) {}
    // Held by reference, so the sink must outlive the parse.
    XLSXReader::RowSink& sink;
    bool hasData = false;
    // The first bad cell is stored here rather than thrown. From then on start and end tags are
    // ignored and no further row is handed on; worksheetRows throws it after the parse.
    std::optional<XLSXReaderError> error;
    bool inData = false;
    bool inCell = false;
    bool inValue = false;
    // 0 outside an inline string, 1 directly inside its is element, and one more for each element
    // nested below.
    int inlineDepth = 0;
    bool inInlineText = false;
    int previousColumn = -1;
    std::optional<XLSXRow> row;
    XLSXCell cell;
    bool hasValue = false;
    QString value;
    QString inlineText;
    // "A1:F150001" declares 150,001 rows of 6 columns; anything else declares nothing.
    void declareSize(QStringView reference) {
        // A reference to a single cell, such as "A1", has no colon and declares no size.
        const qsizetype colon = reference.indexOf(u':');
        if (colon < 0)
            return;
        const auto cell = [](QStringView text) -> std::optional<std::pair<qint64, int>> {
            qsizetype letters = 0;
            while (letters < text.size() && text[letters] >= u'A' && text[letters] <= u'Z')
                ++letters;
            // columnOf also makes sure that only digits follow the letters, so the row number
            // below can't carry a sign or a space.
            const std::optional<int> column = XLSXReader::columnOf(text.toString());
            bool ok = false;
            const qint64 row = text.mid(letters).toLongLong(&ok);
            if (!column || !ok || row < 1)
                return std::nullopt;
            return std::pair{row, *column};
        };
        const auto first = cell(reference.left(colon));
        const auto last = cell(reference.mid(colon + 1));
        if (!first || !last || last->first < first->first || last->second < first->second)
            return;
        // Rows are counted from the first row of the range but columns from column A, since cell
        // indexes start there: "C5:F10" declares 10 - 5 + 1 = 6 rows and 5 + 1 = 6 columns.
        sink.declaredSize(last->first - first->first + 1, last->second + 1);
    }
    void handRow() {
        // The row is emptied once handed on, so the later calls at the end of the section and of
        // the document can't deliver it twice.
        if (row) {
            sink.row(*row);
            row.reset();
        }
    }
    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override {
        if (error)
            return;
        // A dimension counts only before the first data section.
        if (name == u"dimension" && !hasData) {
            declareSize(attributeView(attributes, QLatin1StringView("ref")));
        } else if (name == u"sheetData") {
            handRow();
            inData = true;
            hasData = true;
            // Tells the sink that a section starts before any of its rows arrive; a collecting
            // sink drops earlier rows here.
            sink.dataSection();
        } else if (!inData) {
            return;
        } else if (name == u"row") {
            handRow();
            row.emplace();
            // One before the first column, so a first cell without a reference lands in column 0.
            previousColumn = -1;
        } else if (name == u"c") {
            inCell = true;
            cell = XLSXCell{};
            // The cell fields are reused, so what the previous cell left must go, or a cell
            // without a value would inherit it.
            hasValue = false;
            value.clear();
            inlineText.clear();
            if (hasAttribute(attributes, QLatin1StringView("r"))) {
                const QString reference = attributeView(attributes, QLatin1StringView("r")).toString();
                const std::optional<int> column = XLSXReader::columnOf(reference);
                if (!column) {
                    error = XLSXReaderError(XLSXReaderError::Kind::invalidCellReference,
                                            QStringLiteral("Invalid cell reference \"%1\".").arg(reference));
                    return;
                }
                cell.column = *column;
            } else {
                // A cell without a reference follows the one before it: after "C1" (column 2)
                // comes column 3.
                cell.column = previousColumn + 1;
            }
            // columnOf already refuses columns past XFD, so this catches a cell without a
            // reference that follows one in column 16383.
            if (cell.column >= maximumColumns) {
                error = XLSXReaderError(XLSXReaderError::Kind::invalidCellReference,
                                        QStringLiteral("A cell lies beyond the last column."));
                return;
            }
            // Set even for a cell that is later dropped for having no value, so that the cells
            // after it keep their places.
            previousColumn = cell.column;
            if (hasAttribute(attributes, QLatin1StringView("t")))
                cell.type = cellType(attributeView(attributes, QLatin1StringView("t")));
        } else if (inCell && name == u"v") {
            inValue = true;
            // Set by the start tag, so an empty v element still counts as a value, namely an empty
            // text.
            hasValue = true;
        } else if (inCell && name == u"is") {
            inlineDepth = 1;
            hasValue = true;
        } else if (inlineDepth > 0) {
            ++inlineDepth;
            // The jump marks everything inside as phonetic. With the depth at 1, rPh raises it to
            // 1002 and a t inside to 1003, so that text isn't collected; the end tag takes off
            // 1001 and the depth is 1 again.
            if (name == u"rPh")
                inlineDepth += 1000; // phonetic text is not the cell's text
            else if (name == u"t" && inlineDepth < 1000)
                inInlineText = true;
        }
    }
    void endElement(QStringView name) override {
        if (error || !inData)
            return;
        if (name == u"sheetData") {
            handRow();
            inData = false;
        } else if (name == u"v") {
            inValue = false;
        } else if (inlineDepth > 0) {
            if (name == u"t")
                inInlineText = false;
            inlineDepth -= name == u"rPh" ? 1001 : 1;
        } else if (name == u"c" && inCell) {
            inCell = false;
            // Cells with neither v nor is, such as those that only carry a style, are left out of
            // the row.
            if (hasValue && row) {
                // The text is stored raw: for type "s" it is still the index into the shared
                // strings, not the string itself.
                cell.value = cell.type == u"inlineStr" ? inlineText : value;
                row->cells.append(cell);
            }
        }
    }
    void characters(QStringView chars) override {
        if (inValue)
            value += chars;
        else if (inInlineText)
            inlineText += chars;
    }
    void endDocument() override {
        if (!error)
            handRow();
    }
};

// The whole sheet, for the callers that want it at once.
struct CollectedRows : XLSXReader::RowSink {
    QList<XLSXRow> rows;
    void row(const XLSXRow& row) override { rows.append(row); }
    // When a sheet has more than one data section, only the rows of the last one remain.
    void dataSection() override { rows.clear(); }
};

} // namespace

// Reads the letters as a number in base 26 with A as 1, then returns it counted from 0: "AB7"
// gives 1 * 26 + 2 = 28, so 27. Empty when letters or digits are missing, when lowercase or other
// characters appear, or past the last column. The row number's size isn't checked.
std::optional<int> XLSXReader::columnOf(const QString& reference) {
    qsizetype i = 0;
    qint64 column = 0;
    // Stops after three letters, which keeps the sum small; a fourth letter then fails the digit
    // check below.
    while (i < reference.size() && reference[i] >= u'A' && reference[i] <= u'Z' && i < 3) {
        column = column * 26 + (reference[i].unicode() - u'A' + 1);
        ++i;
    }
    if (i == 0 || i == reference.size() || column > maximumColumns)
        return std::nullopt;
    for (qsizetype j = i; j < reference.size(); ++j) {
        if (reference[j] < u'0' || reference[j] > u'9')
            return std::nullopt;
    }
    return int(column - 1);
}

// Returns null when the package raises a ZIPExtractorError; any other exception passes through.
std::unique_ptr<XLSXReader> XLSXReader::open(const QString& path, ZIPExtractor::Limits limits) {
    try {
        return std::unique_ptr<XLSXReader>(new XLSXReader(std::make_unique<ZIPPackage>(path, limits)));
    } catch (const ZIPExtractorError&) {
        return nullptr;
    }
}

XLSXReader::XLSXReader(std::unique_ptr<ZIPPackage> package) : m_package(std::move(package)) {}

XLSXReader::~XLSXReader() = default;

// Resolves a relationship target against the folder of the part that names it. From
// "xl/workbook.xml", both "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" give
// "xl/worksheets/sheet1.xml". Targets with a scheme are refused.
QString XLSXReader::relatedPath(const QString& from, const QString& target) const {
    if (target.contains(QLatin1StringView("://")))
        throw XLSXReaderError(XLSXReaderError::Kind::unsupportedWorksheetPath,
                              QStringLiteral("The worksheet path \"%1\" is not supported.").arg(target));
    QStringList parts;
    const QString joined = target.startsWith(u'/') ? target.mid(1) : folderOf(from) + target;
    for (const QString& part : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"..") {
            // A target may not climb above the package root: from "xl/", "../a.xml" gives "a.xml"
            // but "../../a.xml" throws.
            if (parts.isEmpty())
                throw XLSXReaderError(XLSXReaderError::Kind::unsupportedWorksheetPath,
                                      QStringLiteral("The worksheet path \"%1\" is not supported.").arg(target));
            parts.removeLast();
        } else if (part != u".") {
            parts.append(part);
        }
    }
    return parts.join(u'/');
}

QString XLSXReader::workbookPath() {
    if (m_workbookPath)
        return *m_workbookPath;
    QString path = QStringLiteral("xl/workbook.xml");
    // Without root relationships the usual path stands; the check is needed because parsePart
    // throws for a missing part.
    if (m_package->contains(QStringLiteral("_rels/.rels"))) {
        RelationshipParserDelegate root;
        parsePart(*m_package, QStringLiteral("_rels/.rels"), root);
        for (auto it = root.types.constBegin(); it != root.types.constEnd(); ++it) {
            // Only the end of the type is compared, because the transitional and strict formats
            // use different addresses before it.
            if (it.value().endsWith(QLatin1StringView("/officeDocument")))
                path = relatedPath(QString(), root.relationships.value(it.key()));
        }
    }
    // Stored only once everything above has succeeded, so a call that throws leaves nothing behind
    // and the next one tries again.
    m_workbookPath = path;
    return path;
}

QStringList XLSXReader::worksheetPaths() {
    const QString workbook = workbookPath();
    if (!m_package->contains(workbook))
        throw missing(workbook);
    // Relationships lie in a _rels folder beside their part: "xl/workbook.xml" has
    // "xl/_rels/workbook.xml.rels". Unlike the root ones they are required, and parsePart throws
    // without them.
    const QString relationshipsPart = folderOf(workbook) + QStringLiteral("_rels/") +
                                      workbook.mid(folderOf(workbook).size()) + QStringLiteral(".rels");
    RelationshipParserDelegate relationships;
    parsePart(*m_package, relationshipsPart, relationships);
    // Kept in members because sharedStrings looks up its part in them later.
    m_relationships = relationships.relationships;
    m_types = relationships.types;

    WorkbookSheets sheets;
    parsePart(*m_package, workbook, sheets);
    QStringList paths;
    for (const QString& id : sheets.relationshipIds) {
        const auto target = m_relationships.constFind(id);
        // A sheet whose id has no relationship is skipped, so the result can be shorter than the
        // workbook's sheet list and positions need not match it.
        if (target == m_relationships.constEnd())
            continue;
        const QString type = m_types.value(id);
        // A relationship without a type passes as a worksheet.
        if (!type.isEmpty() && !type.endsWith(QLatin1StringView("/worksheet")))
            continue; // chart sheets and the like
        paths.append(relatedPath(workbook, *target));
    }
    return paths;
}

// Empty when the package has no such part, which differs from a part that holds no items. Until
// worksheetPaths has filled the types, only the usual name beside the workbook is tried.
std::optional<QList<XLSXSharedString>> XLSXReader::sharedStrings() {
    QString path = folderOf(workbookPath()) + QStringLiteral("sharedStrings.xml");
    for (auto it = m_types.constBegin(); it != m_types.constEnd(); ++it) {
        if (it.value().endsWith(QLatin1StringView("/sharedStrings")))
            path = relatedPath(workbookPath(), m_relationships.value(it.key()));
    }
    if (!m_package->contains(path))
        return std::nullopt;
    SharedStrings strings;
    parsePart(*m_package, path, strings);
    // Held while every sheet is read: without the room its growth left.
    strings.strings.squeeze();
    return std::move(strings.strings);
}

// Sets data only if the sheet has a sheetData element, so a sheet without one can be told from a
// sheet whose section is empty.
XLSXWorksheet XLSXReader::worksheet(const QString& path) {
    CollectedRows rows;
    XLSXWorksheet sheet;
    if (worksheetRows(path, rows))
        sheet.data = std::move(rows.rows);
    return sheet;
}

// Returns whether a data section was seen. Rows reach the sink while the part is still being read,
// so if this throws, the sink may already hold some of them.
bool XLSXReader::worksheetRows(const QString& path, RowSink& sink) {
    Worksheet sheet(sink);
    parsePart(*m_package, path, sheet);
    // Reached only when the part was read to its end and parsed, so a failed read or malformed XML
    // is reported ahead of a bad cell.
    if (sheet.error)
        throw *sheet.error;
    return sheet.hasData;
}

// Gives 1 if the part at the workbook path contains a workbook element and 0 if it parses without
// one; a missing or malformed part throws.
int XLSXReader::workbookCount() {
    WorkbookSheets sheets;
    parsePart(*m_package, workbookPath(), sheets);
    return sheets.sawWorkbook ? 1 : 0;
}
