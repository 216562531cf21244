#pragma once

#include "VTDocs/ZIPExtractor.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

// Reads single entries of a ZIP package (DOCX, PPTX, XLSX) straight from the archive, without
// unpacking it anywhere. The extractor's limits hold (entries read through ZIPEntryReader): the entry
// count, each entry's declared and real size and ratio, the bytes really read across all entries,
// and each entry's CRC-32. Blocking; one object per conversion and thread.
class ZIPPackage {
public:
    // Throws ZIPExtractorError: invalidZipFile when the file is no ZIP archive, extractionFailed when
    // it is damaged or holds too many entries.
    explicit ZIPPackage(const QString& path, ZIPExtractor::Limits limits = {});
    ~ZIPPackage();
    ZIPPackage(const ZIPPackage&) = delete;
    ZIPPackage& operator=(const ZIPPackage&) = delete;

    // File entries with a safe relative name, in stored order.
    const QStringList& entryNames() const;
    // Entries whose name would lead out of the package (absolute, "..") or that are symbolic links.
    const QStringList& unsafeEntryNames() const;
    bool contains(const QString& name) const;

    // The package's main part as its root relationships (_rels/.rels) name it, the officeDocument
    // target; `usual` when they are missing, unreadable or name nothing inside the package.
    QString mainPart(const QString& usual);

    // The whole entry; throws ZIPExtractorError extractionFailed when it is missing, damaged or too big.
    QByteArray read(const QString& name);

    // A sequential device over one entry, for streaming parsers. A damaged entry, a CRC mismatch or
    // the size limit make it fail (read() answers -1); failure() then tells why. At most one entry
    // is open at a time.
    class Entry : public QIODevice {
    public:
        ~Entry() override;
        bool isSequential() const override { return true; }
        bool atEnd() const override;
        // Empty while nothing went wrong.
        QString failure() const { return m_failure; }
        // Throws the failure as a ZIPExtractorError, if there was one.
        void throwIfFailed() const;

    protected:
        qint64 readData(char* data, qint64 maxSize) override;
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        friend class ZIPPackage;
        struct State;
        explicit Entry(std::unique_ptr<State> state);
        std::unique_ptr<State> m_state;
        QString m_failure;
    };
    std::unique_ptr<Entry> open(const QString& name);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
