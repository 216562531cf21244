/*
 * Reads YAML text into a shared node tree and writes YAML text, both by way of libyaml events. For
 * reading, TreeBuilder pulls events in a loop, keeps open collections on a stack and hands each
 * finished node to its parent, or makes it the document when the stack is empty. For writing,
 * YamlWriter turns each call into an event for the emitter, which appends to a string; begin and
 * end calls must balance, and finish comes last.
 */
#include "VTViewerCore/Yaml.h"

#include <QHash>
#include <QRegularExpression>

#include <yaml.h>

#include <string>

YamlNodePtr YamlNode::makeScalar(QString text) {
    auto node = std::make_shared<YamlNode>(Kind::scalar);
    node->m_expandedBytes = quint64(text.size());
    node->m_text = std::move(text);
    return node;
}

YamlNodePtr YamlNode::makeSequence(std::vector<YamlNodePtr> items) {
    auto node = std::make_shared<YamlNode>(Kind::sequence);
    // The node's own count starts at 1, so a sequence of "a" and "bc" stands for 3 nodes and 3
    // bytes. An item shared through an alias is added once per use.
    for (const auto& item : items) {
        node->m_expandedNodes += item->m_expandedNodes;
        node->m_expandedBytes += item->m_expandedBytes;
    }
    node->m_items = std::move(items);
    return node;
}

YamlNodePtr YamlNode::makeMapping(std::vector<std::pair<YamlNodePtr, YamlNodePtr>> pairs) {
    auto node = std::make_shared<YamlNode>(Kind::mapping);
    for (const auto& [key, value] : pairs) {
        node->m_expandedNodes += key->m_expandedNodes + value->m_expandedNodes;
        node->m_expandedBytes += key->m_expandedBytes + value->m_expandedBytes;
    }
    node->m_pairs = std::move(pairs);
    return node;
}

// With duplicate keys the first pair wins. Scalars and sequences have no pairs, so they give null.
YamlNodePtr YamlNode::value(const QString& key) const {
    for (const auto& [k, v] : m_pairs) {
        if (k->isScalar() && k->text() == key)
            return v;
    }
    return nullptr;
}

namespace {

QString fromLibyaml(const unsigned char* text, size_t length) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text), qsizetype(length));
}

QString parserProblem(const yaml_parser_t& parser) {
    QString problem = parser.problem ? QString::fromUtf8(parser.problem) : QStringLiteral("unknown YAML error");
    if (parser.context)
        problem = QString::fromUtf8(parser.context) + QStringLiteral(", ") + problem;
    return problem + QStringLiteral(" at line %1, column %2")
                         .arg(parser.problem_mark.line + 1)
                         .arg(parser.problem_mark.column + 1);
}

// A collection being built: its items (sequence) or alternating keys and values (mapping).
struct Frame {
    YamlNode::Kind kind;
    QByteArray anchor;
    std::vector<YamlNodePtr> children;
};

class TreeBuilder {
public:
    explicit TreeBuilder(const QByteArray& utf8) : m_input(utf8) {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(m_input.constData()),
                                     size_t(m_input.size()));
    }
    ~TreeBuilder() { yaml_parser_delete(&m_parser); }

    YamlNodePtr run() {
        YamlNodePtr document;
        int documents = 0;
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&m_parser, &event))
                throw YamlError(parserProblem(m_parser));
            // Frees the event on each way out of the iteration, including the return and the
            // throws below. It is set up only after a successful parse.
            struct Guard {
                yaml_event_t* e;
                ~Guard() { yaml_event_delete(e); }
            } guard{&event};

            switch (event.type) {
            case YAML_STREAM_END_EVENT:
                // Empty text or text with only comments ends here without a document, while a bare
                // "---" yields an empty scalar and is accepted.
                if (!document)
                    throw YamlError(QStringLiteral("the text holds no YAML document"));
                return document;
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1)
                    throw YamlError(QStringLiteral("expected a single YAML document, found more"));
                m_anchors.clear();
                break;
            case YAML_DOCUMENT_END_EVENT:
                break;
            case YAML_SCALAR_EVENT: {
                auto node = YamlNode::makeScalar(fromLibyaml(event.data.scalar.value, event.data.scalar.length));
                add(node, anchorOf(event.data.scalar.anchor), document);
                break;
            }
            case YAML_ALIAS_EVENT: {
                const QByteArray name(reinterpret_cast<const char*>(event.data.alias.anchor));
                auto it = m_anchors.constFind(name);
                if (it == m_anchors.cend()) {
                    // An anchor is registered only when its collection closes, so a name found on
                    // the stack means the alias sits inside the node it names, as in "&a [*a]".
                    for (const Frame& f : m_stack) {
                        if (f.anchor == name)
                            throw YamlError(QStringLiteral("recursive alias *%1").arg(QString::fromUtf8(name)));
                    }
                    throw YamlError(QStringLiteral("undefined alias *%1").arg(QString::fromUtf8(name)));
                }
                // The alias adds the same shared node again, without an anchor of its own, and add
                // charges its full expanded size once more.
                add(*it, {}, document);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
                push(YamlNode::Kind::sequence, anchorOf(event.data.sequence_start.anchor));
                break;
            case YAML_MAPPING_START_EVENT:
                push(YamlNode::Kind::mapping, anchorOf(event.data.mapping_start.anchor));
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                // The parser pairs start and end events, so the stack holds the matching frame
                // here.
                Frame frame = std::move(m_stack.back());
                m_stack.pop_back();
                YamlNodePtr node;
                if (frame.kind == YamlNode::Kind::sequence) {
                    node = YamlNode::makeSequence(std::move(frame.children));
                } else {
                    std::vector<std::pair<YamlNodePtr, YamlNodePtr>> pairs;
                    // Children alternate between keys and values: k1, v1, k2, v2 becomes (k1, v1),
                    // (k2, v2).
                    for (size_t i = 0; i + 1 < frame.children.size(); i += 2)
                        pairs.emplace_back(frame.children[i], frame.children[i + 1]);
                    node = YamlNode::makeMapping(std::move(pairs));
                }
                add(node, frame.anchor, document);
                break;
            }
            default:
                break;
            }
        }
    }

private:
    static QByteArray anchorOf(const yaml_char_t* anchor) {
        return anchor ? QByteArray(reinterpret_cast<const char*>(anchor)) : QByteArray();
    }

    void push(YamlNode::Kind kind, QByteArray anchor) {
        // With a limit of 256, opening a 257th collection inside 256 open ones throws.
        if (int(m_stack.size()) >= YamlReader::maxDepth)
            throw YamlError(QStringLiteral("the YAML document is nested too deeply"));
        m_stack.push_back({kind, std::move(anchor), {}});
    }

    // Takes each finished node, whether scalar, alias or closed collection. For "[a, b]" the node
    // total grows by 1, 1 and then 3, as the closing sequence brings its children's counts along.
    // Children pass the limit check before their parent sums them, so those sums cannot overflow.
    void add(const YamlNodePtr& node, const QByteArray& anchor, YamlNodePtr& document) {
        // Counted as expanded, so a few aliases of aliases cannot stand for billions of nodes.
        m_expandedNodes += node->expandedNodes();
        m_expandedBytes += node->expandedBytes();
        if (m_expandedNodes > YamlReader::maxExpandedNodes || m_expandedBytes > YamlReader::maxExpandedBytes)
            throw YamlError(QStringLiteral("the YAML document expands beyond the allowed size"));
        // Defining an anchor again replaces the earlier node for the aliases that follow.
        if (!anchor.isEmpty())
            m_anchors.insert(anchor, node);
        if (m_stack.empty())
            document = node;
        else
            m_stack.back().children.push_back(node);
    }

    // libyaml reads from this buffer without copying it, so it must live as long as the parser.
    QByteArray m_input;
    yaml_parser_t m_parser;
    std::vector<Frame> m_stack;
    QHash<QByteArray, YamlNodePtr> m_anchors;
    quint64 m_expandedNodes = 0;
    quint64 m_expandedBytes = 0;
};

} // namespace

YamlNodePtr YamlReader::parseDocument(const QByteArray& utf8) {
    return TreeBuilder(utf8).run();
}

// ---- writer

struct YamlWriter::Impl {
    yaml_emitter_t emitter;
    std::string output;
    bool documentStarted = false;

    // Called by libyaml whenever its buffer is flushed; returning 1 reports success.
    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<Impl*>(data)->output.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }

    // The emitter takes over the event and frees it even on failure, so callers must not delete
    // it.
    void send(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter, &event)) {
            throw YamlError(emitter.problem ? QString::fromUtf8(emitter.problem)
                                            : QStringLiteral("unknown YAML emitter error"));
        }
    }

    // Starts the document on first use, so each call that can come first goes through here. The
    // final 1 makes the start implicit, letting the emitter leave out "---".
    void ensureDocument() {
        if (documentStarted)
            return;
        documentStarted = true;
        yaml_event_t event;
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        send(event);
    }
};

YamlWriter::YamlWriter() : d(std::make_unique<Impl>()) {
    yaml_emitter_initialize(&d->emitter);
    // The emitter keeps this raw Impl pointer for its callbacks; Impl sits on the heap, so the
    // address stays fixed.
    yaml_emitter_set_output(&d->emitter, &Impl::write, d.get());
    // Without this, characters outside ASCII would be written as escapes.
    yaml_emitter_set_unicode(&d->emitter, 1);
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    d->send(event);
}

YamlWriter::~YamlWriter() {
    yaml_emitter_delete(&d->emitter);
}

void YamlWriter::beginSequence() {
    d->ensureDocument();
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    d->send(event);
}

void YamlWriter::endSequence() {
    yaml_event_t event;
    yaml_sequence_end_event_initialize(&event);
    d->send(event);
}

void YamlWriter::beginMapping() {
    d->ensureDocument();
    yaml_event_t event;
    yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    d->send(event);
}

void YamlWriter::endMapping() {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    d->send(event);
}

namespace {
// Plain texts that a YAML 1.1 reader would take for null, a boolean or a number.
bool readsAsAnotherType(const QString& text) {
    // Each alternative is anchored at both ends, so only a whole text counts: "yes", "1_000",
    // "12:30" and "1e5" match, but "yes please" does not.
    static const QRegularExpression other(QStringLiteral(
        R"(^(?:~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)"
        R"(|^[-+]?(?:0b[01_]+|0x[0-9a-fA-F_]+|0o?[0-7_]+|[0-9][0-9_]*(?::[0-5]?[0-9])*|[1-9][0-9_]*)$)"
        R"(|^[-+]?(?:[0-9][0-9_]*)?\.[0-9_]*(?:[eE][-+]?[0-9]+)?$|^[-+]?[0-9][0-9_]*(?:\.[0-9_]*)?[eE][-+]?[0-9]+$)"
        R"(|^[-+]?\.(?:inf|Inf|INF)$|^\.(?:nan|NaN|NAN)$)"));
    // An empty plain scalar would read back as null, so it is quoted too.
    return text.isEmpty() || other.match(text).hasMatch();
}
} // namespace

void YamlWriter::scalar(const QString& text) {
    d->ensureDocument();
    const QByteArray utf8 = text.toUtf8();
    const bool quote = readsAsAnotherType(text);
    yaml_event_t event;
    // A text such as "true" is written as 'true'. For other text libyaml picks the style and may
    // still quote it where the syntax needs that. Initialising fails if the bytes are not valid
    // UTF-8 or memory runs out.
    if (!yaml_scalar_event_initialize(
            &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(utf8.constData())),
            int(utf8.size()), quote ? 0 : 1, 1, quote ? YAML_SINGLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE))
        throw YamlError(QStringLiteral("the text cannot be written as a YAML scalar"));
    d->send(event);
}

// Closes the document, then the stream, and flushes what the emitter still buffers before the
// string is read. The stream is over afterwards, so this is called once, after the open
// collections have ended.
QString YamlWriter::finish() {
    yaml_event_t event;
    d->ensureDocument();
    yaml_document_end_event_initialize(&event, 1);
    d->send(event);
    yaml_stream_end_event_initialize(&event);
    d->send(event);
    yaml_emitter_flush(&d->emitter);
    return QString::fromStdString(d->output);
}
