/*
 * Checks the records that conversations and tools are stored in, with no provider or server
 * involved. Most tests read a record from JSON text, write it back, or do both, and compare
 * values, member order and the kind of error. The rules run through several types: absent optional
 * members are not written, a null inside a free value is refused, and whole numbers stay whole.
 * The last tests cover the tool forms for two services, the archive form of a call and the texts
 * of AIError.
 */
#include "common/AIError.h"
#include "providers/AnyCodable.h"
#include "providers/ChatMessage.h"
#include "providers/ToolCall.h"
#include "providers/ToolDefinition.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

JsonValue J(const char* text) {
    return JsonValue::parse(text);
}

// Lists the names in the order the object holds them, so a comparison checks the written order and
// not just which members exist.
std::vector<std::string> keysOf(const JsonValue& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace

TEST(AnyCodable, ReadsEachKindInItsOrder) {
    struct Case {
        const char* json;
        JsonValue::value_t kind; // of the held value
        const char* held;        // the held value as compact JSON
    };
    // A number without a fraction is held as an integer, so 42.0 becomes 42, also deep inside a
    // container, where 3.0 becomes 3. 18446744073709551615 is 2^64 - 1, too large for a signed
    // 64-bit integer, so it falls back to floating point and loses its last digits.
    const Case cases[] = {
        {"42", JsonValue::value_t::number_integer, "42"},
        {"42.0", JsonValue::value_t::number_integer, "42"},
        {"-7", JsonValue::value_t::number_integer, "-7"},
        {"42.5", JsonValue::value_t::number_float, "42.5"},
        {"1e300", JsonValue::value_t::number_float, "1e+300"},
        {"18446744073709551615", JsonValue::value_t::number_float, "1.8446744073709552e+19"},
        {R"("42")", JsonValue::value_t::string, R"("42")"},
        {"true", JsonValue::value_t::boolean, "true"},
        {R"([1,"a",false])", JsonValue::value_t::array, R"([1,"a",false])"},
        {R"({"a":{"b":[2.5,3.0]}})", JsonValue::value_t::object, R"({"a":{"b":[2.5,3]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const AnyCodable value = AnyCodable::fromJson(J(c.json));
        // The parser itself marks a plain 42 as unsigned, so this also shows that reading turns it
        // into the signed kind.
        EXPECT_EQ(value.value.type(), c.kind);
        EXPECT_EQ(value.value.dump(), c.held);
    }
    // An integer stays an integer inside containers; a Boolean is never a number.
    const AnyCodable list = AnyCodable::fromJson(J(R"([1,"x",false])"));
    EXPECT_TRUE(list.value[0].is_number_integer());
    EXPECT_TRUE(list.value[2].is_boolean());
}

TEST(AnyCodable, NullAnywhereIsUnsupported) {
    for (const char* json : {"null", "[1,null]", R"({"a":{"b":[null]}})"}) {
        SCOPED_TRACE(json);
        try {
            // The path passed in is where the value sits in its parent. It must stay at the front
            // of the error's path however deep the null is.
            AnyCodable::fromJson(J(json), {QStringLiteral("value")});
            FAIL() << "read a null";
        } catch (const providers::DecodingError& e) {
            EXPECT_EQ(e.kind(), providers::DecodingError::Kind::typeMismatch);
            EXPECT_EQ(e.debugDescription(), "Unsupported type");
            EXPECT_EQ(e.codingPath().first(), "value");
        }
    }
    // Building the value directly does not look for nulls, so the fault appears only on writing.
    AnyCodable held(J(R"({"a":[1,null]})"));
    try {
        held.toJson();
        FAIL() << "wrote a null";
    } catch (const EncodingError& e) {
        EXPECT_EQ(e.debugDescription(), "Unsupported type");
        // Indexes count from zero: the null is the second element of "a", hence "Index 1".
        EXPECT_EQ(e.codingPath(), (QStringList{"a", "Index 1"}));
    }
}

TEST(AnyCodable, NestedValueSurvivesWriteAndRead) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. A detour through
    // floating point would return ...992.
    const AnyCodable original(J(R"({"list":[1,2.5,"s",true,{"deep":[[-3]]}],"n":9007199254740993})"));
    const JsonValue written = original.toJson();
    const AnyCodable back = AnyCodable::fromJson(JsonValue::parse(written.dump()));
    EXPECT_EQ(back, original);
    EXPECT_EQ(back.value["n"].get<qint64>(), 9007199254740993LL);
}

TEST(ChatMessage, PlainEntryWritesOnlyItsFourMembersInOrder) {
    // One minute and 500 ms after the start of 2001 in UTC, from which timestamps are counted in
    // seconds: 60 + 0.5 = 60.5.
    ChatMessage message{"ID-1", "hello", std::nullopt, "user",
                        QDateTime(QDate(2001, 1, 1), QTime(0, 1, 0, 500), QTimeZone::utc())};
    const JsonValue json = message.toJson();
    // The optional members are unset and must be missing altogether, not written as null.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "text", "role", "timestamp"}));
    EXPECT_TRUE(json["timestamp"].is_number_float());
    EXPECT_DOUBLE_EQ(json["timestamp"].get<double>(), 60.5);
}

TEST(ChatMessage, FullEntryRoundTrips) {
    // Every optional member is set, and the text is empty to show that a required member is
    // written even then.
    ChatMessage message;
    message.id = "E";
    message.text = "";
    message.image = "data:image/png;base64,AAA";
    message.role = "assistant";
    message.timestamp = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), QTimeZone::utc());
    message.tool = Tool{"call_1",
                        "note",
                        {Arg{"A1", "content", AnyCodable(J(R"("<p>x</p>")"))}, Arg{"A2", "count", AnyCodable(J("3"))}}};
    message.toolResultId = "call_0";
    message.toolResultName = "speak";
    const JsonValue json = message.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "text", "image", "role", "timestamp", "tool",
                                                      "toolResultId", "toolResultName"}));
    EXPECT_EQ(keysOf(json["tool"]), (std::vector<std::string>{"id", "name", "arguments"}));
    EXPECT_EQ(keysOf(json["tool"]["arguments"][0]), (std::vector<std::string>{"id", "name", "value"}));

    // Goes through text, as a stored file would, and not straight from the object in memory.
    const ChatMessage back = ChatMessage::fromJson(JsonValue::parse(json.dump()));
    EXPECT_EQ(back.id, "E");
    EXPECT_EQ(back.image, message.image);
    // The 123 ms must survive being written as a floating-point number of seconds.
    EXPECT_EQ(back.timestamp, message.timestamp);
    ASSERT_TRUE(back.tool);
    EXPECT_EQ(back.tool->name, "note");
    ASSERT_EQ(back.tool->arguments.size(), 2);
    EXPECT_EQ(back.tool->arguments[1].value.value, JsonValue(3));
    EXPECT_EQ(back.toolResultId, "call_0");
    EXPECT_EQ(back.toolResultName, "speak");
}

TEST(ChatMessage, ReadingRules) {
    // For an optional member null means the same as absent, and the unknown "extra" is ignored.
    // The whole number 0 is accepted as a timestamp.
    const ChatMessage m =
        ChatMessage::fromJson(J(R"({"id":"a","text":"t","role":"user","timestamp":0,"image":null,"extra":1})"));
    EXPECT_FALSE(m.image);
    EXPECT_FALSE(m.tool);
    EXPECT_EQ(m.timestamp, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));

    struct Bad {
        const char* json;
        providers::DecodingError::Kind kind;
    };
    // A missing required member gives keyNotFound, a present one of the wrong type typeMismatch.
    // The last two show that errors inside the tool are passed up, and that null, harmless for
    // "image", is refused as an argument's value.
    const Bad bad[] = {
        {R"({"id":"a","text":"t","role":"user"})", providers::DecodingError::Kind::keyNotFound},
        {R"({"id":"a","text":"t","role":"user","timestamp":"0"})", providers::DecodingError::Kind::typeMismatch},
        {R"({"id":1,"text":"t","role":"user","timestamp":0})", providers::DecodingError::Kind::typeMismatch},
        {R"({"id":"a","text":"t","role":"user","timestamp":0,"tool":{"id":"c","name":"n"}})",
         providers::DecodingError::Kind::keyNotFound},
        {R"({"id":"a","text":"t","role":"user","timestamp":0,
             "tool":{"id":"c","name":"n","arguments":[{"id":"x","name":"y","value":null}]}})",
         providers::DecodingError::Kind::typeMismatch},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.json);
        try {
            ChatMessage::fromJson(J(b.json));
            FAIL() << "accepted";
        } catch (const providers::DecodingError& e) {
            EXPECT_EQ(e.kind(), b.kind);
        }
    }
    // An empty list of arguments is fine; only a missing one is an error, as in the table above.
    const Tool empty = Tool::fromJson(J(R"({"id":"c","name":"n","arguments":[]})"));
    EXPECT_TRUE(empty.arguments.isEmpty());
}

TEST(ToolDefinition, ProviderFormsWriteRequiredOnlyWhenNonEmpty) {
    // The list is present but empty, and must be left out just as if there were none.
    ToolDefinition tool{"speak", "Say it", J(R"({"text":{"type":"string","description":"what"}})"), QStringList{}};
    EXPECT_EQ(tool.openAIFormat(), J(R"({"type":"function","function":{"name":"speak","description":"Say it",
        "parameters":{"type":"object","properties":{"text":{"type":"string","description":"what"}}}}})"));
    tool.required = QStringList{"text"};
    // The same properties go under "input_schema" here, without the "function" wrapper of the
    // other form.
    EXPECT_EQ(tool.anthropicFormat(), J(R"({"name":"speak","description":"Say it","input_schema":{"type":"object",
        "properties":{"text":{"type":"string","description":"what"}},"required":["text"]}})"));
}

TEST(ToolCall, ArchiveKeepsArgumentsAsData) {
    const ToolCall call{"c1", "quiz", J(R"({"quiz_data":{"q":[1,2]}})")};
    const JsonValue archived = call.toJson();
    // The archive holds the compact JSON of the arguments as Base64 text, not as a nested object.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(archived["arguments"].get<std::string>())),
              QByteArray(R"({"quiz_data":{"q":[1,2]}})"));
    const ToolCall back = ToolCall::fromJson(archived);
    EXPECT_EQ(back.arguments, call.arguments);

    JsonValue listArgs = archived;
    // Valid JSON that is not an object is read as no arguments, while text that does not parse,
    // tried next, throws.
    listArgs["arguments"] = QByteArray("[1]").toBase64().toStdString();
    EXPECT_EQ(ToolCall::fromJson(listArgs).arguments, JsonValue::object());
    JsonValue notJson = archived;
    notJson["arguments"] = QByteArray("{nope").toBase64().toStdString();
    EXPECT_THROW(ToolCall::fromJson(notJson), JSONError);
}

TEST(AIError, MessageTexts) {
    EXPECT_EQ(AIError::apiError("boom").message(), "API error: boom");
    EXPECT_EQ(AIError::invalidAPIKey().message(), "Invalid API key");
    EXPECT_EQ(AIError::invalidResponse().message(), "Invalid response from AI provider");
    EXPECT_EQ(AIError::rateLimitExceeded().message(), "Rate limit exceeded");
    EXPECT_EQ(AIError::modelNotFound().message(), "Model not found");
    EXPECT_EQ(AIError::insufficientCredits().message(), "Insufficient API credits");
    // Only the beginning is checked, so the rest of this text may change.
    EXPECT_TRUE(AIError::invalidHTTPResponse().message().startsWith("Network error: "));
    // what() must give the same text as message(), for code that catches only std::exception.
    EXPECT_STREQ(AIError::apiError("x").what(), "API error: x");
}
