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

        Kind kind() const { return m_data->kind; }
        int level() const { return m_data->level; }      // heading
        bool ordered() const { return m_data->ordered; } // list
        std::optional<QString> language() const {        // codeBlock
            return m_data->language;
        }

    private:
        // Shared by the elements of one type: a large table has a million elements, of three types.
        struct Data : QSharedData {
            Data(Kind kind, int level, bool ordered, std::optional<QString> language)
                : kind(kind), ordered(ordered), level(level), language(std::move(language)) {}
            Kind kind;
            bool ordered;
            int level;
            std::optional<QString> language;
        };

        explicit ElementType(Kind kind, int level = 0, bool ordered = false, std::optional<QString> language = {})
            : m_data(language ? nullptr : common(kind, level, ordered)) {
            if (!m_data)
                m_data = new Data(kind, level, ordered, std::move(language));
        }

        // The types without a language, each made once; nothing for a heading of another level.
        static Data* common(Kind kind, int level, bool ordered) {
            constexpr int kinds = int(Kind::italic) + 1;
            constexpr int levels = 9;
            static const QList<QExplicitlySharedDataPointer<Data>> types = [] {
                QList<QExplicitlySharedDataPointer<Data>> made;
                for (int k = 0; k < kinds; ++k)
                    made.append(QExplicitlySharedDataPointer<Data>(new Data(Kind(k), 0, false, std::nullopt)));
                made.append(QExplicitlySharedDataPointer<Data>(new Data(Kind::list, 0, true, std::nullopt)));
                for (int l = 1; l <= levels; ++l)
                    made.append(QExplicitlySharedDataPointer<Data>(new Data(Kind::heading, l, false, std::nullopt)));
                return made;
            }();
            if (kind == Kind::heading)
                return level >= 1 && level <= levels ? types[kinds + level].data() : nullptr;
            if (ordered)
                return types[kinds].data();
            return types[int(kind)].data();
        }

        QExplicitlySharedDataPointer<Data> m_data;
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
