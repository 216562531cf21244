#pragma once

#include <QList>
#include <QSharedData>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <utility>

// The format-neutral document tree that document converters build and MarkdownFormatter renders.
struct DocumentStructure {
    // The kind of an element; heading, list and codeBlock carry a value.
    class ElementType {
    public:
        enum class Kind : std::uint8_t {
            heading,
            list,
            codeBlock,
            paragraph,
            listItem,
            table,
            tableRow,
            tableCell,
            image,
            blockquote,
            horizontalRule,
            link,
            text,
            inlineCode,
            bold,
            italic
        };

        static ElementType heading(int level) { return ElementType(Kind::heading, level); }
        static ElementType list(bool ordered) { return ElementType(Kind::list, 0, ordered); }
        static ElementType codeBlock(std::optional<QString> language) {
            return ElementType(Kind::codeBlock, 0, false, std::move(language));
        }
        static ElementType paragraph() { return ElementType(Kind::paragraph); }
        static ElementType listItem() { return ElementType(Kind::listItem); }
        static ElementType table() { return ElementType(Kind::table); }
        static ElementType tableRow() { return ElementType(Kind::tableRow); }
        static ElementType tableCell() { return ElementType(Kind::tableCell); }
        static ElementType image() { return ElementType(Kind::image); }
        static ElementType blockquote() { return ElementType(Kind::blockquote); }
        static ElementType horizontalRule() { return ElementType(Kind::horizontalRule); }
        static ElementType link() { return ElementType(Kind::link); }
        static ElementType text() { return ElementType(Kind::text); }
        static ElementType inlineCode() { return ElementType(Kind::inlineCode); }
        static ElementType bold() { return ElementType(Kind::bold); }
        static ElementType italic() { return ElementType(Kind::italic); }

        Kind kind() const { return m_kind; }
        int level() const { return m_level; }      // heading
        bool ordered() const { return m_ordered; } // list
        std::optional<QString> language() const {  // codeBlock
            return m_language ? std::optional<QString>(m_language->text) : std::nullopt;
        }

    private:
        // Held apart: a large table has a million elements, none of them a code block.
        struct Language : QSharedData {
            explicit Language(QString text) : text(std::move(text)) {}
            QString text;
        };

        explicit ElementType(Kind kind, int level = 0, bool ordered = false, std::optional<QString> language = {})
            : m_kind(kind), m_ordered(ordered), m_level(level),
              m_language(language ? new Language(std::move(*language)) : nullptr) {}

        Kind m_kind;
        bool m_ordered;
        int m_level;
        QExplicitlySharedDataPointer<Language> m_language;
    };

    struct Element {
        Element(ElementType type, QString content, QVariantMap attributes = {}, QList<Element> children = {})
            : m_type(std::move(type)), m_content(std::move(content)), attributes(std::move(attributes)),
              children(std::move(children)) {}

        const ElementType& type() const { return m_type; }
        const QString& content() const { return m_content; }

    private:
        ElementType m_type;
        QString m_content;

    public:
        QVariantMap attributes;
        QList<Element> children;
    };

    DocumentStructure() = default;
    DocumentStructure(QList<Element> rootElements, QVariantMap metadata)
        : m_rootElements(std::move(rootElements)), m_metadata(std::move(metadata)) {}

    const QList<Element>& rootElements() const { return m_rootElements; }
    QList<Element> takeRootElements() { return std::exchange(m_rootElements, {}); }
    const QVariantMap& metadata() const { return m_metadata; }

private:
    QList<Element> m_rootElements;
    QVariantMap m_metadata;
};

// An element holds only Qt's shared data pointers, which may move in memory as they are: a list of
// them grows by one block copy, not by moving each element.
Q_DECLARE_TYPEINFO(DocumentStructure::Element, Q_RELOCATABLE_TYPE);
