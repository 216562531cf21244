#include "session/Interaction.h"
#include "session/Response.h"

#include <gtest/gtest.h>

namespace {
JsonValue J(const char* text) {
    return JsonValue::parse(text);
}
} // namespace

TEST(InteractionRecord, OnlySaidWritesOneMemberAndReadsBack) {
    const Interaction only{""};
    EXPECT_EQ(only.toJson().dump(), R"({"said":""})");
    EXPECT_EQ(Interaction::fromJson(only.toJson()), only);
}

TEST(InteractionRecord, WritesPresentFieldsInOrderAndReadsNullAsAbsent) {
    Interaction full{"hi"};
    full.selected = "s";
    full.image = "";
    full.search = "r";
    EXPECT_EQ(full.toJson().dump(), R"({"said":"hi","selected":"s","image":"","search":"r"})");
    EXPECT_EQ(Interaction::fromJson(full.toJson()), full);

    const Interaction read = Interaction::fromJson(J(R"({"said":"x","image":null,"app":"Calc","other":3})"));
    EXPECT_FALSE(read.image);
    EXPECT_EQ(read.app, "Calc");
    EXPECT_THROW(Interaction::fromJson(J(R"({"selected":"x"})")), providers::DecodingError);
    EXPECT_THROW(Interaction::fromJson(J(R"({"said":"x","app":1})")), providers::DecodingError);
}

TEST(ResponseRecord, WritesWithoutAbsentImageAndNeedsEveryRequiredKey) {
    const Response r{"write", "t", std::nullopt, 0, "completed"};
    EXPECT_EQ(r.toJson().dump(), R"({"intent":"write","text":"t","tokensUsed":0,"state":"completed"})");
    EXPECT_EQ(Response::fromJson(r.toJson()), r);
    const Response withImage =
        Response::fromJson(J(R"({"intent":"i","text":"t","image":"b","tokensUsed":5,"state":"s"})"));
    EXPECT_EQ(withImage.image, "b");
    EXPECT_EQ(withImage.tokensUsed, 5);
    EXPECT_THROW(Response::fromJson(J(R"({"intent":"i","text":"t","tokensUsed":0})")), providers::DecodingError);
    EXPECT_THROW(Response::fromJson(J(R"({"intent":"i","text":"t","tokensUsed":1.5,"state":"s"})")),
                 providers::DecodingError);
    EXPECT_THROW(Response::fromJson(J(R"({"intent":"i","text":"t","tokensUsed":9223372036854775808,"state":"s"})")),
                 providers::DecodingError);
    EXPECT_EQ(
        Response::fromJson(J(R"({"intent":"i","text":"t","tokensUsed":9223372036854775807,"state":"s"})")).tokensUsed,
        INT64_MAX);
}
