/*
 * Checks how account records are read from and written to JSON, and how the account routes
 * describe a request, with no network involved. Bodies are parsed by the JSON library first and
 * the resulting value is handed to the record readers. A table of bodies checks success or the
 * kind of failure, and the single tests after it check field values, written text and equality.
 * The tests share no state, so they can run in any order.
 */
#include "Corvale/User.h"
#include "Corvale/UserAPI.h"
#include "Corvale/UserResponse.h"

#include "Corrial/JSON.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using Corrial::DecodingError;
using Corvale::User;
using Corvale::UserAPI;
using Corvale::UserResponse;
using nlohmann::json;

namespace {
// Builds the expected times in UTC, so that comparisons do not depend on the time zone of the
// machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

struct UserCase {
    const char* name;
    const char* body;
    bool reads;
    // Left empty, the error kind is not compared and any DecodingError is enough; the failing rows
    // below each name a kind.
    std::optional<DecodingError::Kind> failure = std::nullopt;
};

class UserReading : public ::testing::TestWithParam<UserCase> {};
} // namespace

TEST_P(UserReading, ReadsOrFailsAsAWhole) {
    const UserCase& c = GetParam();
    // Parsed outside the try block, so a slip in a table body ends the test instead of passing as
    // the expected failure.
    const json body = json::parse(c.body);
    if (c.reads) {
        EXPECT_NO_THROW(User::fromJSON(body));
        return;
    }
    try {
        User::fromJSON(body);
        FAIL() << "read a record that should fail";
    } catch (const DecodingError& error) {
        if (c.failure) {
            EXPECT_EQ(error.kind(), *c.failure);
        }
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// One field shows the three kinds apart: deviceId left out is keyNotFound, null is valueNotFound
// and the number 7 is typeMismatch. A null name is accepted, since that field is optional, but a
// name of the wrong type still fails the whole record. The last argument turns each row's name
// into the test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UserReading,
    ::testing::Values(
        UserCase{"NullNameNoEmail", R"({"deviceId":"d","name":null,"lastActive":"2026-01-02T03:04:05Z"})", true},
        UserCase{"ExtraKeysIgnored", R"({"deviceId":"d","lastActive":"2026-01-02T03:04:05Z","plan":"pro"})", true},
        UserCase{"MissingDeviceId", R"({"name":"A","lastActive":"2026-01-02T03:04:05Z"})", false,
                 DecodingError::Kind::keyNotFound},
        UserCase{"NullDeviceId", R"({"deviceId":null,"lastActive":"2026-01-02T03:04:05Z"})", false,
                 DecodingError::Kind::valueNotFound},
        UserCase{"NumericDeviceId", R"({"deviceId":7,"lastActive":"2026-01-02T03:04:05Z"})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"MissingLastActive", R"({"deviceId":"d","name":"A"})", false, DecodingError::Kind::keyNotFound},
        UserCase{"NumericName", R"({"deviceId":"d","name":3,"lastActive":"2026-01-02T03:04:05Z"})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"ObjectEmail", R"({"deviceId":"d","email":{},"lastActive":"2026-01-02T03:04:05Z"})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"DateWithoutZone", R"({"deviceId":"d","lastActive":"2026-01-02T03:04:05"})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"DateAsNumber", R"({"deviceId":"d","lastActive":1767322800})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"ImpossibleDate", R"({"deviceId":"d","lastActive":"2026-02-30T03:04:05Z"})", false,
                 DecodingError::Kind::typeMismatch},
        UserCase{"NotAnObject", R"(["deviceId"])", false, DecodingError::Kind::typeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(User, ReadsPresentAbsentAndNullFields) {
    const User user = User::fromJSON(json::parse(
        R"({"deviceId":"dev-1","name":null,"info":"likes tea","persona":"","lastActive":"2026-03-04T05:06:07Z"})"));
    // A null name and an absent email both read as no value, while the empty persona stays a
    // present, empty string.
    EXPECT_EQ(user.deviceId(), "dev-1");
    EXPECT_EQ(user.name(), std::nullopt);
    EXPECT_EQ(user.info(), std::optional<QString>("likes tea"));
    EXPECT_EQ(user.persona(), std::optional<QString>(""));
    EXPECT_EQ(user.email(), std::nullopt);
    EXPECT_EQ(user.lastActive(), utc(2026, 3, 4, 5, 6, 7));
}

TEST(User, ReadsBothDateFormsAsTheSameInstant) {
    // Offsets are taken off to reach UTC: 07:06:07+02:00 is 05:06:07, and 00:36:07.5-04:30 is
    // 05:06:07.500. Digits past the millisecond are dropped, so .123456 becomes 123 ms.
    const struct {
        const char* text;
        QDateTime instant;
    } cases[] = {
        {"2026-03-04T05:06:07Z", utc(2026, 3, 4, 5, 6, 7)},
        {"2026-03-04T05:06:07.250Z", utc(2026, 3, 4, 5, 6, 7, 250)},
        {"2026-03-04T07:06:07+02:00", utc(2026, 3, 4, 5, 6, 7)},
        {"2026-03-04T00:36:07.5-04:30", utc(2026, 3, 4, 5, 6, 7, 500)},
        {"2026-03-04T05:06:07.123456Z", utc(2026, 3, 4, 5, 6, 7, 123)},
    };
    for (const auto& c : cases) {
        const json body = {{"deviceId", "d"}, {"lastActive", c.text}};
        EXPECT_EQ(User::fromJSON(body).lastActive(), c.instant) << c.text;
    }
}

TEST(User, WritesPresentFieldsOnlyInOrderAndReadsBack) {
    // The 8 ms test the padding of the fraction, which must come out as .008 and not .8.
    const User user("dev-1", QString("Ada"), std::nullopt, QString(""), std::nullopt, utc(2026, 3, 4, 5, 6, 7, 8));
    // The ordered type keeps the order of insertion; plain json would sort the keys and hide a
    // change of order.
    const nlohmann::ordered_json written = user.toJSON();
    EXPECT_EQ(written.dump(),
              R"({"deviceId":"dev-1","name":"Ada","persona":"","lastActive":"2026-03-04T05:06:07.008Z"})");
    EXPECT_EQ(User::fromJSON(json::parse(written.dump())), user);
}

TEST(User, EqualityComparesEveryFieldAndTellsNoneFromEmpty) {
    const QDateTime when = utc(2026, 1, 1, 0, 0, 0);
    const User base("d", QString("A"), QString("i"), QString("p"), std::nullopt, when);
    EXPECT_EQ(base, User("d", QString("A"), QString("i"), QString("p"), std::nullopt, when));
    // The same instant shown one hour ahead, 01:00+01:00 instead of 00:00Z, so equality must
    // compare instants and not clock readings.
    EXPECT_EQ(base, User("d", QString("A"), QString("i"), QString("p"), std::nullopt, when.toOffsetFromUtc(3600)));
    EXPECT_NE(base, User("d", QString("A"), QString("i"), QString("p"), QString(""), when));
    EXPECT_NE(base, User("e", QString("A"), QString("i"), QString("p"), std::nullopt, when));
    EXPECT_NE(base, User("d", std::nullopt, QString("i"), QString("p"), std::nullopt, when));
    EXPECT_NE(base, User("d", QString("A"), QString("i"), QString("p"), std::nullopt, when.addMSecs(1)));
    // Changing a copy must leave base as it was, or the two would still be equal.
    User renamed = base;
    renamed.setName(QString("B"));
    EXPECT_NE(base, renamed);
}

TEST(UserResponse, ReadsAllFourKeys) {
    // This expiry is the largest signed 64-bit value. A detour through double would round it up to
    // 9223372036854775808, so it must be read as an integer.
    const UserResponse response = UserResponse::fromJSON(json::parse(
        R"({"accessToken":"tok","tokenType":"Bearer","expiresIn":9223372036854775807,
            "user":{"deviceId":"d","lastActive":"2026-01-01T00:00:00Z"}})"));
    EXPECT_EQ(response.accessToken(), "tok");
    EXPECT_EQ(response.tokenType(), "Bearer");
    EXPECT_EQ(response.expiresIn(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(response.user().deviceId(), "d");
}

TEST(UserResponse, FailsOnMissingKeysAndNonIntegerExpiry) {
    const char* user = R"("user":{"deviceId":"d","lastActive":"2026-01-01T00:00:00Z"})";
    // The first four bodies each lack one key. The next four give an expiry that is text, a
    // fraction, one past the 64-bit maximum, and too large even for a double. In the last, the
    // nested user is incomplete, and its failure must fail the whole reply.
    const std::string bodies[] = {
        std::string(R"({"tokenType":"Bearer","expiresIn":60,)") + user + "}",
        std::string(R"({"accessToken":"t","expiresIn":60,)") + user + "}",
        std::string(R"({"accessToken":"t","tokenType":"Bearer",)") + user + "}",
        R"({"accessToken":"t","tokenType":"Bearer","expiresIn":60})",
        std::string(R"({"accessToken":"t","tokenType":"Bearer","expiresIn":"60",)") + user + "}",
        std::string(R"({"accessToken":"t","tokenType":"Bearer","expiresIn":60.5,)") + user + "}",
        std::string(R"({"accessToken":"t","tokenType":"Bearer","expiresIn":9223372036854775808,)") + user + "}",
        std::string(R"({"accessToken":"t","tokenType":"Bearer","expiresIn":1e400,)") + user + "}",
        R"({"accessToken":"t","tokenType":"Bearer","expiresIn":60,"user":{"deviceId":"d"}})",
    };
    for (const std::string& body : bodies) {
        // With exceptions turned off, text the parser rejects, such as the number 1e400, gives a
        // discarded value. The reader must turn that into a DecodingError too.
        const json value = json::parse(body, nullptr, false);
        EXPECT_THROW(UserResponse::fromJSON(value), DecodingError) << body;
    }
}

TEST(UserAPI, RoutesCarryPathVerbAndOneAuthorizationHeader) {
    const struct {
        UserAPI route;
        const char* path;
        Corrial::HTTPMethod method;
        bool hasParameters;
    } cases[] = {
        {UserAPI::getUser("t1"), "/me", Corrial::HTTPMethod::get, false},
        {UserAPI::updateUser("t1", QString("Ada"), {}, {}, {}), "/me", Corrial::HTTPMethod::patch, true},
        {UserAPI::refreshToken("t1"), "/auth/refresh", Corrial::HTTPMethod::post, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.route.path(), c.path);
        EXPECT_EQ(c.route.method(), c.method);
        EXPECT_EQ(c.route.parameters().has_value(), c.hasParameters) << c.path;
        EXPECT_EQ(c.route.environment(), Corrial::Default::environment());
        EXPECT_EQ(c.route.headers(), Corrial::Headers({{"Authorization", "Bearer t1"}}));
    }
    // The token is put after "Bearer " unchanged: an empty one leaves the trailing blank, and one
    // that starts with a blank gives two in a row.
    EXPECT_EQ(UserAPI::getUser("").headers(), Corrial::Headers({{"Authorization", "Bearer "}}));
    EXPECT_EQ(UserAPI::getUser(" a b ").headers(), Corrial::Headers({{"Authorization", "Bearer  a b "}}));
}

// Absent arguments are written as null here, whereas User::toJSON leaves absent fields out. An
// empty string is kept as a value, as info shows in the second call.
TEST(UserAPI, UpdateMapHoldsAllFourKeysWithNullsInOrder) {
    EXPECT_EQ(UserAPI::updateUser("t", QString("Ada"), {}, {}, {}).parameters()->dump(),
              R"({"name":"Ada","persona":null,"info":null,"location":null})");
    EXPECT_EQ(UserAPI::updateUser("t", {}, QString("p"), QString(""), QString("Oslo")).parameters()->dump(),
              R"({"name":null,"persona":"p","info":"","location":"Oslo"})");
}
