#pragma once

#include "VTDocs/ZIPExtractor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class ZIPPackage;

class XLSXReaderError : public std::exception {
public:
    enum class Kind {
        notAnArchive,
        archiveEntryNotFound,
        invalidCellReference,
        unsupportedWorksheetPath,
        tooManySharedStrings, // past the reader's bounds
    };

    XLSXReaderError(Kind kind, QString description)
        : m_kind(kind), m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    Kind kind() const { return m_kind; }
    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_description;
    QByteArray m_utf8;
};

struct XLSXCell {
    int column = 0; // 0-based, from the cell's reference or its place after the previous cell
    std::optional<QString> type;
    std::optional<QString> value; // an inline string's text for "inlineStr"
};

struct XLSXRow {
    QList<XLSXCell> cells; // cells with a value only, in file order
};

struct XLSXWorksheet {
    std::optional<QList<XLSXRow>> data; // absent without a sheetData section
};

struct XLSXSharedString {
    std::optional<QString> text;
    QStringList runs; // rich text
};

// Our reader of XLSX workbooks, straight from the package: the worksheet list in the workbook's own
// order, the shared strings and each sheet's cells. Blocking; one object per conversion. Errors:
// XLSXReaderError for its four kinds, ZIPExtractorError for a damaged package, std::runtime_error
// for malformed XML.
class XLSXReader {
public:
    // Nothing when the file is no ZIP archive.
    static std::unique_ptr<XLSXReader> open(const QString& path, ZIPExtractor::Limits limits = {});
    ~XLSXReader();

    QStringList worksheetPaths();
    // Bounds of the shared-string table, like those of a sheet's table: past them the table is
    // refused (XLSXReaderError tooManySharedStrings) before it grows further.
    static constexpr qsizetype maximumSharedStrings = 2000000;
    static constexpr qint64 maximumSharedCharacters = qint64(64) * 1024 * 1024;

    // Nothing when the workbook has no shared-string table.
    std::optional<QList<XLSXSharedString>> sharedStrings();
    XLSXWorksheet worksheet(const QString& path);
    // The same sheet a row at a time, without holding it: each row goes to the sink once no more
    // cells can join it. Throws as worksheet() does, after the rows read before the fault.
    class RowSink {
    public:
        virtual ~RowSink() = default;
        virtual void row(const XLSXRow& row) = 0;
        // A data section begins: the rows handed so far are not the sheet's (a later section replaces them).
        virtual void dataSection() = 0;
        // The sheet's own account of its extent (its dimension element), before its data: a hint to
        // make room, which the file may overstate or leave out.
        virtual void declaredSize(qint64 rows, int columns) {
            (void)rows;
            (void)columns;
        }
    };
    // False when the sheet has no data section.
    bool worksheetRows(const QString& path, RowSink& sink);
    // The workbooks of the package (a well-formed workbook part counts as one).
    int workbookCount();

    // "A" gives 0, "XFD" 16383; nothing for anything else.
    static std::optional<int> columnOf(const QString& reference);

private:
    explicit XLSXReader(std::unique_ptr<ZIPPackage> package);
    QString workbookPath();
    QString relatedPath(const QString& from, const QString& target) const;

    std::unique_ptr<ZIPPackage> m_package;
    std::optional<QString> m_workbookPath;
    QHash<QString, QString> m_relationships; // of the workbook, read with the worksheet list
    QHash<QString, QString> m_types;
};
