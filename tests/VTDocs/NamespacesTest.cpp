// Package XML is read by namespace and local name: the same document written with other prefixes
// (as Python's ElementTree writes it: "ns0:", "ns1:", no default namespace) reads the same.
#include "DocsTestSupport.h"
#include "PackageSupport.h"
#include "RunTask.h"

#include "VTDocs/VTDocs.h"

#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

const QString xmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// The part with every namespace bound to a prefix "ns<n>" on its root element, in order of first
// use, and every element and namespaced attribute written with it.
QByteArray reprefixed(const QByteArray& xml) {
    QHash<QString, QString> prefixes;
    QStringList order;
    {
        QXmlStreamReader reader(xml);
        reader.setNamespaceProcessing(true);
        const auto note = [&](const QString& uri) {
            if (!uri.isEmpty() && uri != xmlNamespace && !prefixes.contains(uri)) {
                prefixes.insert(uri, QStringLiteral("ns") + QString::number(prefixes.size()));
                order.append(uri);
            }
        };
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            note(reader.namespaceUri().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                note(attribute.namespaceUri().toString());
        }
        if (reader.hasError())
            return {};
    }
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(true);
    bool root = true;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (root) {
                for (const QString& uri : order)
                    writer.writeNamespace(uri, prefixes.value(uri));
                root = false;
            }
            if (reader.namespaceUri().isEmpty())
                writer.writeStartElement(reader.name().toString());
            else
                writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                if (attribute.namespaceUri().isEmpty())
                    writer.writeAttribute(attribute.name().toString(), attribute.value().toString());
                else if (attribute.namespaceUri() == xmlNamespace)
                    writer.writeAttribute(QStringLiteral("xml:") + attribute.name().toString(),
                                          attribute.value().toString());
                else
                    writer.writeAttribute(attribute.namespaceUri().toString(), attribute.name().toString(),
                                          attribute.value().toString());
            }
            break;
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    writer.writeEndDocument();
    return out;
}

QList<QPair<QString, QByteArray>> reprefixedPackage(const QList<QPair<QString, QByteArray>>& entries) {
    QList<QPair<QString, QByteArray>> out;
    for (const auto& [name, bytes] : entries) {
        const bool xml = name.endsWith(QLatin1StringView(".xml")) || name.endsWith(QLatin1StringView(".rels"));
        out.append({name, xml ? reprefixed(bytes) : bytes});
    }
    return out;
}

} // namespace

TEST(PackageNamespaces, OtherPrefixesReadTheSame) {
    ScopedTempDir tmp;
    for (const char* fixture :
         {"catch-libreoffice.xlsx", "numeric-text-xlsxwriter.xlsx", "structure-libreoffice.docx", "notes-pandoc.docx",
          "footnotes-pandoc.docx", "briefing-libreoffice.pptx", "briefing-pandoc.pptx"}) {
        const QString original = fixturePath(QString::fromLatin1(fixture));
        const QList<QPair<QString, QByteArray>> entries = readPackage(original);
        ASSERT_FALSE(entries.isEmpty()) << fixture;
        const QList<QPair<QString, QByteArray>> renamed = reprefixedPackage(entries);
        // The rewrite really moved the names off their usual prefixes.
        bool moved = false;
        for (const auto& [name, bytes] : renamed) {
            ASSERT_FALSE(bytes.isEmpty()) << fixture << " " << name.toStdString();
            moved = moved || (name.endsWith(QLatin1StringView(".rels")) && bytes.contains("<ns0:Relationships"));
        }
        EXPECT_TRUE(moved) << fixture;
        const QString path = tmp.path() + u'/' + QLatin1StringView(fixture);
        ASSERT_TRUE(writePackage(path, renamed)) << fixture;
        const QString expected = runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(original)));
        EXPECT_GT(expected.size(), 40) << fixture;
        EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))).toStdString(),
                  expected.toStdString())
            << fixture;
    }
}

// A workbook as ElementTree writes it by hand, with the main namespace under a prefix.
TEST(PackageNamespaces, AWorkbookWithPrefixedParts) {
    ScopedTempDir tmp;
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QList<QPair<QString, QByteArray>> entries{
        {"_rels/.rels", R"(<ns0:Relationships xmlns:ns0=")" + pkg + R"("><ns0:Relationship Id="rId1" Type=")" + rel +
                            R"(/officeDocument" Target="xl/workbook.xml"/></ns0:Relationships>)"},
        {"xl/workbook.xml",
         R"(<s:workbook xmlns:s=")" + main + R"(" xmlns:rel=")" + rel +
             R"("><s:sheets><s:sheet name="Only" sheetId="1" rel:id="rId1"/></s:sheets></s:workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns=")" + pkg + R"("><Relationship Id="rId1" Type=")" + rel +
             R"(/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
             R"(/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml",
         R"(<x:sst xmlns:x=")" + main +
             R"(" uniqueCount="2"><x:si><x:t>Tide</x:t></x:si><x:si><x:t>High</x:t></x:si></x:sst>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<s:worksheet xmlns:s=")" + main +
             R"("><s:sheetData><s:row r="1"><s:c r="A1" t="s"><s:v>0</s:v></s:c><s:c r="B1" t="s"><s:v>1</s:v></s:c>)"
             R"(</s:row><s:row r="2"><s:c r="A2"><s:v>2.5</s:v></s:c></s:row></s:sheetData></s:worksheet>)"},
    };
    const QString path = tmp.path() + QStringLiteral("/prefixed.xlsx");
    ASSERT_TRUE(writePackage(path, entries));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))).toStdString(),
              std::string("\n---Sheet1---\n\n| Tide | High |\n| --- | --- |\n| 2.50 |  |\n\n\n"));
}
