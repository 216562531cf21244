/*
 * Builds the user and system prompts from Mustache templates and prints a turn's request, reply
 * and error blocks on the console. A prompt call picks a template from the support files or the
 * built-in text, gathers its values as plain strings, and hands both to `renderWithinBounds`,
 * which checks nesting before the engine parses and counts value bytes while it renders. If
 * rendering gives no text, the user prompt becomes empty, while the system prompt falls back to
 * plain text replacement. The background variants run the same static functions on worker threads,
 * so the status flag is atomic and the set of reported bounds sits behind a mutex.
 */
#include "session/ContextEmbedder.h"

#include "common/ApplicationSupportManager.h"
#include "common/ErrorText.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Workers.h"

#include <QFile>
#include <QFuture>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <kainjow/mustache.hpp>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Atomic because system prompts can be rendered on pool threads; `exchange` lets a single caller
// see false and do the logging.
std::atomic<bool> templateStatusLogged{false};

using Values = std::vector<std::pair<const char*, QString>>;
using MustacheData = kainjow::mustache::data;

// Which bound a template went past, if any.
enum class Bound { none, depth, output };

// One of three outcomes: `text` is set, or `error` is filled, or `bound` names the limit that was
// passed. Test `text` for presence, not for content, since a template may validly render to an
// empty string. `outputLimit` stays 0 until the depth check and the compile have succeeded.
struct Rendering {
    std::optional<QString> text;
    QString error; // the engine's message on a compile or render failure
    Bound bound = Bound::none;
    qint64 outputLimit = 0;
};

// Thrown from inside the engine's value lookup to break off a rendering midway; `render` catches
// it. It carries nothing, because the limit is already in the `Rendering`.
struct OutputBoundReached {};

// The engine's own lookup, with two changes: a partial renders as nothing (our values are text
// from outside, never templates), and every value it hands out is counted, so that rendering
// stops once the output could pass `limit`. Only text values are ever set, so sections never
// repeat and the template's own text appears at most once.
class BoundedContext final : public kainjow::mustache::basic_context<std::string> {
public:
    // The keys of `costs` are addresses of values inside `root`, so `root` must outlive this
    // object and stay unchanged while it is in use.
    BoundedContext(const MustacheData* root, std::map<const MustacheData*, qint64> costs, qint64 limit)
        : m_items{root}, m_costs(std::move(costs)), m_limit(limit) {}

    // The innermost scope is kept at the front, which is where `lookup` starts and what "." refers
    // to.
    void push(const MustacheData* data) override { m_items.insert(m_items.begin(), data); }
    void pop() override { m_items.erase(m_items.begin()); }
    const MustacheData* get(const std::string& name) const override {
        const MustacheData* found = lookup(name);
        // The charge falls on each lookup, before the value is handed out, so the value that would
        // pass the limit is not written. It is always the escaped size, even where the tag prints
        // the value unescaped, so the count errs on the high side. Unknown names have no entry and
        // cost nothing.
        if (const auto it = m_costs.find(found); it != m_costs.end()) {
            m_spent += it->second;
            if (m_spent > m_limit)
                throw OutputBoundReached{};
        }
        return found;
    }
    const MustacheData* get_partial(const std::string&) const override { return nullptr; }

private:
    const MustacheData* lookup(const std::string& name) const {
        if (name == ".")
            return m_items.front();
        // A dotted name is walked one part at a time: "a.b" looks for "a" in a scope and then for
        // "b" inside what it found. If a part is missing, the walk starts again in the next outer
        // scope.
        std::vector<std::string> names;
        std::istringstream parts(name);
        for (std::string part; std::getline(parts, part, '.');)
            names.push_back(part);
        for (const MustacheData* item : m_items) {
            const MustacheData* var = item;
            for (const std::string& part : names) {
                var = var->get(part);
                if (!var)
                    break;
            }
            // An empty name yields no parts and leaves `var` at the scope itself; the second test
            // keeps that from passing as a found value.
            if (var && var != item)
                return var;
        }
        return nullptr;
    }

    std::vector<const MustacheData*> m_items;
    std::map<const MustacheData*, qint64> m_costs;
    qint64 m_limit;
    // Mutable because the engine's interface makes `get` const, yet each lookup has to add to the
    // running total.
    mutable qint64 m_spent = 0;
};

// The backward search stops at `begin`, so text made up of whitespace gives an empty string and
// not a reversed range. The cast to unsigned char is needed because `std::isspace` is undefined
// for negative values, which UTF-8 bytes can be where char is signed.
std::string trimmed(const std::string& text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), space).base();
    return {begin, end};
}

// A set-delimiter tag's new delimiters, read as the engine reads them; false where it refuses the tag.
bool setDelimiters(const std::string& tag, std::string& begin, std::string& end) {
    // The caller has already seen the leading '='. The shortest acceptable tag is five characters,
    // as in "=a b=".
    if (tag.size() < 5 || tag.back() != '=')
        return false;
    // With the tag "=<% %>=" the inner text is "<% %>", which gives "<%" as the opening and "%>"
    // as the closing delimiter.
    const std::string inner = trimmed(tag.substr(1, tag.size() - 2));
    const auto space = inner.find(' ');
    if (space == std::string::npos)
        return false;
    const auto next = inner.find_first_not_of(' ', space + 1);
    if (next == std::string::npos)
        return false;
    const std::string newBegin = inner.substr(0, space);
    // Takes everything after the gap, so a third word ends up in `newEnd` together with a space
    // and is refused by `valid`.
    const std::string newEnd = inner.substr(next);
    const auto valid = [](const std::string& d) {
        return std::none_of(d.begin(), d.end(),
                            [](char c) { return c == '=' || std::isspace(static_cast<unsigned char>(c)); });
    };
    if (!valid(newBegin) || !valid(newEnd))
        return false;
    // Assigned only after both have been checked, so a refused tag leaves the caller's delimiters
    // as they were.
    begin = newBegin;
    end = newEnd;
    return true;
}

// Whether the template nests sections deeper than the bound, found by the engine's own reading of
// tags (delimiter changes included) before the engine parses it: its parse copies the text of
// every section, so deep nesting costs time and memory by the square of the template's size.
bool nestsTooDeep(const std::string& input) {
    static const std::string braceBegin = "{{", braceEnd = "}}", tripleEnd = "}}}";
    std::string begin = braceBegin, end = braceEnd;
    int depth = 0;
    for (std::string::size_type position = 0; position < input.size();) {
        const auto start = input.find(begin, position);
        if (start == std::string::npos)
            return false;
        auto contents = start + begin.size();
        // The triple-brace form exists only while the default delimiters are in force. The
        // comparison with `input.size() - 2` keeps `at` from throwing when the text ends right
        // after "{{".
        const bool braces = begin == braceBegin && end == braceEnd;
        const bool unescaped = braces && start != input.size() - 2 && input.at(contents) == begin.front();
        if (unescaped)
            ++contents;
        const std::string& close = unescaped ? tripleEnd : end;
        const auto stop = input.find(close, contents);
        if (stop == std::string::npos)
            return false; // the engine refuses the unclosed tag
        const std::string tag = trimmed(input.substr(contents, stop - contents));
        position = stop + close.size();
        // A delimiter change applies to the tags after it. Where the tag is refused, false means
        // "not too deep", so the engine gets to parse the template and its own message is reported
        // instead of a bound.
        if (!tag.empty() && tag.front() == '=') {
            if (!setDelimiters(tag, begin, end))
                return false;
            continue;
        }
        // A triple-brace tag prints a value even if its name begins with '#', so it must not count
        // as a section.
        if (unescaped || tag.empty())
            continue;
        // Inverted sections count like normal ones. With a bound of 16, sixteen open sections pass
        // and the seventeenth opening returns true. Closing tags are only counted, not matched by
        // name; a mismatch is left for the engine to judge.
        if (tag.front() == '#' || tag.front() == '^') {
            if (++depth > ContextEmbedder::maxSectionDepth)
                return true;
        } else if (tag.front() == '/' && --depth < 0) {
            return false; // the engine refuses the unopened section
        }
    }
    return false;
}

// Bytes the value takes once HTML-escaped: 5 for an ampersand, 4 for an angle bracket, 6 for
// either quote and 1 for any other byte. "a<b&" therefore counts 1 + 4 + 1 + 5 = 11. A multi-byte
// UTF-8 character counts once per byte.
qint64 escapedSize(const std::string& value) {
    qint64 size = 0;
    for (const char c : value)
        size += c == '&' ? 5 : c == '<' || c == '>' ? 4 : c == '"' || c == '\'' ? 6 : 1;
    return size;
}

// Renders with the engine's defaults: "{{ }}" escapes HTML, "{{{ }}}" does not, unknown keys
// render as nothing. Past a bound it gives no text and names the bound; on a compile or render
// failure no text and the engine's message.
Rendering render(const QString& templateText, const Values& values) {
    Rendering result;
    const std::string text = templateText.toStdString();
    if (nestsTooDeep(text)) {
        result.bound = Bound::depth;
        return result;
    }
    kainjow::mustache::mustache engine(text);
    // Asked twice: here it reports whether the template compiled, since the constructor parses,
    // and after rendering it reports whether the rendering succeeded.
    if (!engine.is_valid()) {
        result.error = QString::fromStdString(engine.error_message());
        return result;
    }
    MustacheData data;
    for (const auto& [key, value] : values)
        data.set(key, value.toStdString());
    // Costs are keyed by address, so they are collected in a second loop, once every value has
    // been set, and `data` is not changed afterwards.
    std::map<const MustacheData*, qint64> costs;
    qint64 total = 0;
    for (const auto& [key, value] : values) {
        const qint64 cost = escapedSize(data.get(key)->string_value());
        costs[data.get(key)] = cost;
        total += cost;
    }
    // With values of 300 escaped bytes in total, the limit is 1048576 + 600 = 1049176. If one
    // value holds all 300, it can be looked up 3497 times and the next lookup throws. The
    // template's own text is not charged.
    result.outputLimit = ContextEmbedder::outputAllowance + 2 * total;
    BoundedContext context(&data, std::move(costs), result.outputLimit);
    std::ostringstream out;
    try {
        engine.render(context, out);
    } catch (const OutputBoundReached&) {
        // Whatever was already written to `out` is dropped; a cut-off prompt is not returned.
        result.bound = Bound::output;
        return result;
    }
    if (!engine.is_valid()) {
        result.error = QString::fromStdString(engine.error_message());
        return result;
    }
    result.text = QString::fromStdString(out.str());
    return result;
}

// Guards `boundNotes`, since prompts may be rendered on several threads at once.
std::mutex boundNotesMutex;
std::set<QString> boundNotes; // "<file>:<bound>" already said this run

// Says once why a template is passed over; a template that renders within its bounds again may
// be reported again later.
void noteBound(const QString& file, const Rendering& rendering) {
    // Each bound has its own key, such as "user.md:depth", so a file reported for its nesting is
    // still reported if it later passes the output limit.
    const QString depthKey = file + QStringLiteral(":depth");
    const QString outputKey = file + QStringLiteral(":output");
    {
        // Held only while the set is read or changed; the console line is printed after the lock
        // is released.
        std::lock_guard lock(boundNotesMutex);
        // A template that failed to compile or render also has no bound, so it clears the notes
        // just as a successful one does.
        if (rendering.bound == Bound::none) {
            boundNotes.erase(depthKey);
            boundNotes.erase(outputKey);
            return;
        }
        if (!boundNotes.insert(rendering.bound == Bound::depth ? depthKey : outputKey).second)
            return;
    }
    if (rendering.bound == Bound::depth)
        Console::line(QStringLiteral("⚠️ ContextEmbedder: %1 nests sections more than %2 deep; using the shipped "
                                     "template")
                          .arg(file)
                          .arg(ContextEmbedder::maxSectionDepth));
    else
        Console::line(
            QStringLiteral("⚠️ ContextEmbedder: %1 renders to more than %2 bytes; using the shipped template")
                .arg(file)
                .arg(rendering.outputLimit));
}

// The application's own copy of a template, as the support files are read; none when it is
// missing, too large or not UTF-8.
std::optional<QString> shippedTemplate(const QString& file) {
    // Splits at the last dot, so "user.md" is looked up as "user" with the extension "md".
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    const std::optional<QString> path = AppPaths::resource(file.left(dot), file.mid(dot + 1));
    if (!path)
        return std::nullopt;
    const std::optional<QByteArray> bytes = SupportFileSystem().read(*path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder does its work during the conversion to QString, so `hasError` means something
    // only after this line.
    QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Renders `templateText`, read from `file`; past a bound, says why once and renders the shipped
// copy of the file instead, and past a bound again (a shipped copy should never be) the built-in text.
Rendering renderWithinBounds(const QString& file, const QString& templateText, const QString& builtIn,
                             const Values& values) {
    Rendering rendering = render(templateText, values);
    noteBound(file, rendering);
    // A compile or render failure also returns here, with its message. The shipped copy is tried
    // only for a passed bound, and the callers handle the failure themselves.
    if (rendering.bound == Bound::none)
        return rendering;
    if (const std::optional<QString> shipped = shippedTemplate(file)) {
        // Gets the same values but does not go through `noteBound`, so the console speaks about
        // the file that was read first.
        Rendering fromShipped = render(*shipped, values);
        if (fromShipped.bound == Bound::none)
            return fromShipped;
    }
    return render(builtIn, values);
}

std::optional<QString> readSupportFile(const QString& name) {
    return ApplicationSupportManager::shared().readFile(name);
}

bool bundledResourceReads(const QString& baseName) {
    const std::optional<QString> path = AppPaths::resource(baseName, QStringLiteral("md"));
    if (!path)
        return false;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The text itself is not used, but converting to QString is what runs the decoder, so the
    // `hasError` check below depends on it.
    const QString text = decoder(file.readAll());
    return !decoder.hasError();
}

// Strings print without JSON quotes, while other values print as JSON, for example [1,2].
QString readableValue(const JsonValue& value) {
    return value.is_string() ? qstr(value) : qstr(value.dump());
}

// Tools known here print just their main argument, and each pair of names shares one. If that
// argument is absent or of another type, only the tool's name appears. Other tools list all their
// arguments as "key: value".
void printToolCall(const ToolCall& call) {
    Console::line(call.name + QStringLiteral(":"));
    const JsonValue& args = call.arguments;
    const auto textArgument = [&args](const char* key) {
        if (const auto it = args.find(key); it != args.end() && it->is_string())
            Console::line(qstr(*it));
    };
    const auto objectArgument = [&args](const char* key) {
        if (const auto it = args.find(key); it != args.end() && it->is_object())
            Console::line(qstr(it->dump()));
    };
    const QString& name = call.name;
    if (name == QStringLiteral("write") || name == QStringLiteral("speak")) {
        textArgument("text");
    } else if (name == QStringLiteral("diagram") || name == QStringLiteral("create_diagram")) {
        textArgument("diagramCode");
    } else if (name == QStringLiteral("note") || name == QStringLiteral("add_note")) {
        textArgument("content");
    } else if (name == QStringLiteral("flashcards") || name == QStringLiteral("create_flashcards")) {
        objectArgument("flashcard_data");
    } else if (name == QStringLiteral("quiz") || name == QStringLiteral("create_quiz")) {
        objectArgument("quiz_data");
    } else if (args.is_object()) {
        for (auto it = args.begin(); it != args.end(); ++it)
            Console::line(qstr(it.key()) + QStringLiteral(": ") + readableValue(it.value()));
    }
}

} // namespace

// Under US English, "dddd, MMMM d, yyyy" becomes "MMM d, yyyy", which prints as "Mar 1, 2024".
QString ContextEmbedder::mediumDate(const QDateTime& moment) {
    const QLocale locale;
    // Qt knows long and short date formats; the medium one is the long one with abbreviated
    // month names and without the weekday.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Also takes the comma or dot and the spaces after the weekday, which would otherwise be left
    // at the front.
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed();
    // Needed for locales that put the weekday last: "d MMMM yyyy, dddd" would otherwise keep its
    // comma after the year.
    while (format.endsWith(QLatin1Char(',')))
        format.chop(1);
    return locale.toString(moment.date(), format);
}

QString ContextEmbedder::shortTime(const QDateTime& moment) {
    return QLocale().toString(moment.time(), QLocale::ShortFormat);
}

QString ContextEmbedder::userTemplate() {
    // Presence decides, not content: an empty text returned by the read is used as the template,
    // without the fallback.
    if (std::optional<QString> text = readSupportFile(userFile))
        return *text;
    Console::line(QStringLiteral("❌ CRITICAL: user.md template not found - configuration system failure"));
    Console::line(QStringLiteral("❌ This should never happen since file is copied from bundle on startup"));
    return fallbackUserTemplate;
}

QString ContextEmbedder::userPrompt(const Interaction& interaction) {
    const QString templateText = userTemplate();
    // One clock reading serves both date and time, so the two cannot fall on different sides of
    // midnight.
    const QDateTime now = Clock::shared().now();
    // Absent optional fields are set as empty strings, so their keys exist, print nothing and cost
    // nothing against the output limit.
    const Values values = {
        {"said", interaction.said},
        {"selected", interaction.selected.value_or(QString())},
        {"context", interaction.context.value_or(QString())},
        {"search", interaction.search.value_or(QString())},
        {"app", interaction.app.value_or(QString())},
        {"window", interaction.window.value_or(QString())},
        {"date", mediumDate(now)},
        {"time", shortTime(now)},
    };
    const Rendering rendering = renderWithinBounds(userFile, templateText, fallbackUserTemplate, values);
    if (rendering.text)
        return *rendering.text;
    Console::line(QStringLiteral("⚠️ ContextEmbedder: User prompt Mustache template rendering failed: ") +
                  rendering.error);
    return {};
}

QString ContextEmbedder::systemTemplate(const std::optional<QString>& provider) {
    return systemTemplateFrom(provider).second;
}

// Tries the provider's own file first, then the general one, then the built-in text. The file name
// travels with the text because `renderWithinBounds` needs it to find the matching shipped copy
// and to label its console line.
std::pair<QString, QString> ContextEmbedder::systemTemplateFrom(const std::optional<QString>& provider) {
    if (provider) {
        // Lowercased, so a provider given as "ABC" reads "system-abc.md".
        const QString file = QStringLiteral("system-") + provider->toLower() + QStringLiteral(".md");
        if (auto text = readSupportFile(file))
            return {file, *text};
    }
    if (auto text = readSupportFile(systemFile))
        return {systemFile, *text};
    Console::line(QStringLiteral(
        "⚠️ ContextEmbedder: Failed to load system.md from Application Support and bundle, using fallback"));
    // Built-in text is still paired with the general file's name, so a passed bound would lead to
    // the shipped copy of that file.
    return {systemFile, fallbackSystemPrompt};
}

QString ContextEmbedder::systemPrompt(const QString& persona, const QString& profile, const QString& date,
                                      const QString& time, const QString& location,
                                      const std::optional<QString>& provider) {
    // Setting the flag and reading its old value is one step, so two prompts rendered at the same
    // time cannot both log.
    if (!templateStatusLogged.exchange(true))
        logTemplateStatus();
    const auto [file, templateText] = systemTemplateFrom(provider);
    const QDateTime now = Clock::shared().now();
    // A date or time passed by the caller wins; an empty one is filled from the clock in the
    // user's locale.
    const QString dateValue = date.isEmpty() ? mediumDate(now) : date;
    const QString timeValue = time.isEmpty() ? shortTime(now) : time;
    const Values values = {
        {"persona", persona}, {"profile", profile}, {"date", dateValue}, {"time", timeValue}, {"location", location}};
    const Rendering rendering = renderWithinBounds(file, templateText, fallbackSystemPrompt, values);
    if (rendering.text)
        return *rendering.text;
    Console::line(QStringLiteral("⚠️ ContextEmbedder: System prompt Mustache template rendering failed: ") +
                  rendering.error);
    // Last resort, working on the template as first read, not on a shipped copy. Only the exact
    // spelling is replaced, so "{{ persona }}" with spaces and section tags stay in the prompt as
    // written, and values go in without HTML escaping.
    QString plain = templateText;
    plain.replace(QStringLiteral("{{persona}}"), persona);
    plain.replace(QStringLiteral("{{profile}}"), profile);
    plain.replace(QStringLiteral("{{date}}"), dateValue);
    plain.replace(QStringLiteral("{{time}}"), timeValue);
    plain.replace(QStringLiteral("{{location}}"), location);
    return plain;
}

std::pair<bool, bool> ContextEmbedder::logTemplateStatus() {
    // Both are read before either is tested, so the status line can show the state of the two
    // together. Nothing is printed when both read.
    const bool system = bundledResourceReads(QStringLiteral("system"));
    const bool user = bundledResourceReads(QStringLiteral("user"));
    if (!system || !user) {
        const auto mark = [](bool ok) { return ok ? QStringLiteral("✅") : QStringLiteral("❌"); };
        Console::line(QStringLiteral("⚠️ ContextEmbedder: Template loading status - System: ") + mark(system) +
                      QStringLiteral(", User: ") + mark(user));
    }
    return {system, user};
}

void ContextEmbedder::logRequest(const QString& providerName, const QString& modelName, qsizetype messageCount,
                                 const QString& prompt, bool hasImage) {
    Console::line(QStringLiteral("provider: ") + providerName + QStringLiteral(" ( ") + modelName +
                  QStringLiteral(" ) (") + QString::number(messageCount) + QStringLiteral(" messages)"));
    Console::line(QStringLiteral("=============== REQUEST ================"));
    Console::line(prompt);
    if (hasImage)
        Console::line(QStringLiteral("image: [base64 png data]"));
    Console::line(QStringLiteral("======================================="));
}

void ContextEmbedder::logResponse(const ProviderReply& reply) {
    // Tool calls take precedence: when a reply has some, any text or image it also carries is not
    // printed.
    if (reply.toolCalls && !reply.toolCalls->isEmpty()) {
        Console::line(QString());
        Console::line(QStringLiteral("=============== TOOL CALL ==============="));
        for (const ToolCall& call : *reply.toolCalls)
            printToolCall(call);
        Console::line(QStringLiteral("========================================"));
        Console::line(QString());
        return;
    }
    // An image is mentioned only alongside text; a reply with an image but no text prints nothing.
    if (!reply.text || reply.text->isEmpty())
        return;
    Console::line(QString());
    Console::line(QStringLiteral("=============== RESPONSE ==============="));
    Console::line(*reply.text);
    if (reply.image && !reply.image->isEmpty())
        Console::line(QStringLiteral("image: [base64 png data]"));
    Console::line(QStringLiteral("======================================"));
    Console::line(QString());
}

void ContextEmbedder::logError(const std::exception& error) {
    logError(errorMessage(error));
}

void ContextEmbedder::logError(const QString& message) {
    Console::line(QString());
    Console::line(QStringLiteral("=============== ERROR ================"));
    Console::line(message);
    Console::line(QStringLiteral("======================================"));
}

void ContextEmbedder::resetTemplateStatusForTesting() {
    // The flag and the notes are reset together, since each silences its own console lines for the
    // rest of a run.
    templateStatusLogged.store(false);
    std::lock_guard lock(boundNotesMutex);
    boundNotes.clear();
}

// Takes the interaction by value and moves it into the job, because the caller may be gone by the
// time a worker runs it. The clock and the locale are read when the job runs, not when it is
// queued.
QCoro::Task<QString> ContextEmbedder::userPromptInBackground(Interaction interaction) {
    QFuture<QString> rendering =
        QtConcurrent::run(workers(), [interaction = std::move(interaction)] { return userPrompt(interaction); });
    co_return co_await rendering;
}

// Owns its arguments for the same reason, whereas `systemPrompt` takes references; these point at
// the job's captures, which live as long as the call.
QCoro::Task<QString> ContextEmbedder::systemPromptInBackground(QString persona, QString profile, QString date,
                                                               QString time, QString location,
                                                               std::optional<QString> provider) {
    QFuture<QString> rendering = QtConcurrent::run(
        workers(), [persona = std::move(persona), profile = std::move(profile), date = std::move(date),
                    time = std::move(time), location = std::move(location), provider = std::move(provider)] {
            return systemPrompt(persona, profile, date, time, location, provider);
        });
    co_return co_await rendering;
}
