#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A small YAML reader and writer over libyaml, for the flashcard lists the model writes. The reader
// builds an immutable tree of scalars (kept as text), sequences and mappings; aliases share the
// node they name, and a document that would expand beyond fixed bounds is rejected.

class YamlError : public std::exception {
public:
    explicit YamlError(QString description) : m_description(std::move(description)), m_what(m_description.toUtf8()) {}
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

class YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

class YamlNode {
public:
    enum class Kind { scalar, sequence, mapping };

    static YamlNodePtr makeScalar(QString text);
    static YamlNodePtr makeSequence(std::vector<YamlNodePtr> items);
    static YamlNodePtr makeMapping(std::vector<std::pair<YamlNodePtr, YamlNodePtr>> pairs);

    Kind kind() const { return m_kind; }
    bool isScalar() const { return m_kind == Kind::scalar; }
    bool isSequence() const { return m_kind == Kind::sequence; }
    bool isMapping() const { return m_kind == Kind::mapping; }

    const QString& text() const { return m_text; }                                            // scalars
    const std::vector<YamlNodePtr>& items() const { return m_items; }                         // sequences
    const std::vector<std::pair<YamlNodePtr, YamlNodePtr>>& pairs() const { return m_pairs; } // mappings
    // The value of the first pair whose key is the scalar `key`, or null.
    YamlNodePtr value(const QString& key) const;

    // Nodes and scalar bytes this node stands for with every alias expanded.
    quint64 expandedNodes() const { return m_expandedNodes; }
    quint64 expandedBytes() const { return m_expandedBytes; }

    YamlNode(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
    QString m_text;
    std::vector<YamlNodePtr> m_items;
    std::vector<std::pair<YamlNodePtr, YamlNodePtr>> m_pairs;
    quint64 m_expandedNodes = 1;
    quint64 m_expandedBytes = 0;
};

namespace YamlReader {
// Bounds on what one document may stand for once its aliases are expanded, and on its nesting.
inline constexpr quint64 maxExpandedNodes = 1'000'000;
inline constexpr quint64 maxExpandedBytes = 64ull * 1024 * 1024;
inline constexpr int maxDepth = 256;

// Reads a stream holding exactly one document. Throws YamlError.
YamlNodePtr parseDocument(const QByteArray& utf8);
} // namespace YamlReader

// Emits one document in block style. Text that would read back as another type (a number, a
// boolean, null) is quoted. Throws YamlError.
class YamlWriter {
public:
    YamlWriter();
    ~YamlWriter();
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;

    void beginSequence();
    void endSequence();
    void beginMapping();
    void endMapping();
    void scalar(const QString& text);
    QString finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
