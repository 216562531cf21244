/*
 * Checks how the arguments for adding a contact become a ContactInput, and which fields are
 * reported as missing. prepareContactParameters tidies the arguments first and notes whether the
 * record came as text under "json". A plain dictionary is then read leniently, skipping values of
 * the wrong type, while a wrapped record is decoded strictly and throws ContactDecodingError for
 * them. missingFields works on the parameters themselves, without building a record.
 */
#include "Printers.h"
#include "SystemActions/AddContactAction.h"
#include "VTActionsCore/VTActionError.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// The record a parameter dictionary gives: prepared, then read leniently or decoded from a wrapper.
ContactInput read(const json& parameters) {
    const auto prepared = prepareContactParameters(parameters);
    return prepared.fromWrapper ? ContactInput::decode(prepared.parameters)
                                : AddContactAction::contactInput(prepared.parameters);
}

// Without a type the entry has none at all, which is not equal to one marked mobile. The tests use
// this to tell comma strings, which get a type, from plain list entries, which do not.
PhoneInput phone(const char* number, std::optional<QString> type = std::nullopt) {
    return {std::move(type), QString::fromUtf8(number)};
}

TEST(ContactInput, Preparation) {
    // The string is cut at commas, the ends are trimmed and empty pieces dropped, so the two
    // commas at the end add nothing. Blanks inside a number stay.
    const auto two = read({{"phoneNumbers", " +1 555 0100 ,  0171 22 ,,"}});
    ASSERT_TRUE(two.phoneNumbers);
    EXPECT_EQ(*two.phoneNumbers, (QList<PhoneInput>{phone("+1 555 0100", "mobile"), phone("0171 22", "mobile")}));

    // A string of blanks is left as it is by the preparation, reads as no list and counts as
    // missing.
    const auto blank = prepareContactParameters({{"phoneNumbers", "   "}});
    EXPECT_EQ(blank.parameters["phoneNumbers"], "   ");
    EXPECT_FALSE(AddContactAction::contactInput(blank.parameters).phoneNumbers);
    // The first two entries are the missing names, since no name is given here, and are skipped.
    EXPECT_EQ(AddContactAction::missingFields(blank.parameters).mid(2), QStringList({"phoneNumbers", "emails"}));

    const auto mails = read({{"emails", "a@x.org, b@y.org"}});
    ASSERT_TRUE(mails.emails);
    EXPECT_EQ(*mails.emails, (QList<EmailInput>{{QStringLiteral("home"), QStringLiteral("a@x.org")},
                                                {QStringLiteral("home"), QStringLiteral("b@y.org")}}));

    const auto notes = prepareContactParameters({{"notes", "secret"}, {"searchTerm", "met at the fair"}});
    EXPECT_FALSE(notes.parameters.contains("notes"));
    EXPECT_EQ(notes.parameters["operation"], "add");
    // Reading prepares the already prepared parameters again, which must not change the outcome.
    EXPECT_EQ(read(notes.parameters).searchTerm, QStringLiteral("met at the fair"));

    EXPECT_EQ(read(json::object()).operation, QStringLiteral("add"));
    // The fallback to add comes from the reading: the next line shows that the preparation leaves
    // a wrong value in place.
    EXPECT_EQ(read({{"operation", 3}}).operation, QStringLiteral("add"));
    EXPECT_EQ(prepareContactParameters({{"operation", 3}}).parameters["operation"], 3);
}

TEST(ContactInput, DictionaryRoad) {
    // The second entry has no number and is skipped, without spoiling the first.
    const auto mixed = read({{"phoneNumbers", json::array({{{"number", "1"}}, {{"type", "work"}}})}});
    EXPECT_EQ(*mixed.phoneNumbers, QList<PhoneInput>{phone("1")});

    // With no usable entry left the list is unset. An array that was empty from the start, further
    // down, gives a list that is set but empty.
    EXPECT_FALSE(read({{"phoneNumbers", json::array({{{"number", 5}}})}}).phoneNumbers);
    // Plain strings, as the assistant's dispatcher sends them, are numbers and addresses.
    const auto plain = read({{"phoneNumbers", {"+49 30 1", 7, nullptr}}, {"emails", {"a@b.c"}}});
    EXPECT_EQ(*plain.phoneNumbers, QList<PhoneInput>{phone("+49 30 1")});
    EXPECT_EQ(*plain.emails, (QList<EmailInput>{{std::nullopt, QStringLiteral("a@b.c")}}));
    EXPECT_TRUE(read({{"phoneNumbers", json::array()}}).phoneNumbers->isEmpty());
    EXPECT_FALSE(read({{"emails", {1, 2}}}).emails);

    // An empty object still gives an address, one with all its parts unset.
    const auto address = read({{"address", json::object()}});
    ASSERT_TRUE(address.address);
    EXPECT_EQ(*address.address, AddressInput{});
    const auto partial = read({{"address", {{"street", "Main 1"}, {"city", 5}}}});
    EXPECT_EQ(partial.address->street, QStringLiteral("Main 1"));
    EXPECT_FALSE(partial.address->city);
    // An optional equals a plain value only when it holds one, so this also shows that an empty
    // name is set, unlike the number on the next line.
    EXPECT_EQ(read({{"firstName", ""}}).firstName, QString());
    EXPECT_FALSE(read({{"firstName", 1}}).firstName);

    // A "json" value that is not a string is ignored.
    const auto ignored = prepareContactParameters({{"json", 5}, {"lastName", "Outer"}});
    EXPECT_FALSE(ignored.fromWrapper);
    EXPECT_EQ(read(ignored.parameters).lastName, QStringLiteral("Outer"));
}

TEST(ContactInput, WrapperRoad) {
    const auto wrapped =
        read({{"json", R"({"firstName":"Ann","emails":[{"address":"ann@x.org"}]})"}, {"lastName", "Outer"}});
    EXPECT_EQ(wrapped.firstName, QStringLiteral("Ann"));
    EXPECT_FALSE(wrapped.lastName) << "the outer last name is ignored";
    EXPECT_EQ(*wrapped.emails, (QList<EmailInput>{{std::nullopt, QStringLiteral("ann@x.org")}}));
    // The wrapper's comma strings are split too.
    EXPECT_EQ(read({{"json", R"({"phoneNumbers":"1, 2"})"}}).phoneNumbers->size(), 2);

    // The preparation itself refuses these, before any decoding: two are valid JSON but not
    // objects, and one does not parse.
    for (const char* text : {"[]", "nope", "3"}) {
        try {
            prepareContactParameters({{"json", text}});
            ADD_FAILURE() << text;
        } catch (const VTActionError& e) {
            EXPECT_EQ(e.errorDescription(), QStringLiteral("Action execution failed: Invalid JSON format"));
        }
    }
    // Strict: what the lenient road would skip fails the decoding.
    for (const char* text :
         {R"({"phoneNumbers":[{"number":5}]})", R"({"phoneNumbers":[{"type":"x"}]})", R"({"firstName":1})",
          R"({"emails":"","operation":1})", R"({"address":[]})", R"({"phoneNumbers":[{"number":"1","type":2}]})"}) {
        EXPECT_THROW(read({{"json", text}}), ContactDecodingError) << text;
    }
    // Null counts as absent even on the strict road. The text has no operation, which decoding
    // requires, so the preparation must have supplied it.
    EXPECT_NO_THROW(read({{"json", R"({"firstName":null,"address":{"city":null}})"}}));
}

TEST(ContactInput, Coding) {
    ContactInput input;
    input.firstName = QStringLiteral("Ann");
    input.phoneNumbers = QList<PhoneInput>{phone("1", "work")};
    input.address = AddressInput{std::nullopt, QStringLiteral("Oslo"), std::nullopt, std::nullopt, std::nullopt};
    const json encoded = input.encode();
    // Unset members are left out rather than written as null, and the operation is add without
    // having been assigned.
    EXPECT_EQ(encoded, (json{{"operation", "add"},
                             {"firstName", "Ann"},
                             {"phoneNumbers", {{{"number", "1"}, {"type", "work"}}}},
                             {"address", {{"city", "Oslo"}}}}));
    EXPECT_EQ(ContactInput::decode(encoded), input);
    EXPECT_THROW(ContactInput::decode(json::object()), ContactDecodingError) << "operation is required";
}

// The fields are judged in pairs: one name is enough, and so is one way to reach the person. When
// a pair is lacking, both of its fields are reported, names first.
TEST(AddContact, MissingFields) {
    struct Case {
        json parameters;
        QStringList missing;
    };
    const QStringList names = {"firstName", "lastName"};
    const QStringList reach = {"phoneNumbers", "emails"};
    // Blank text, wrongly typed names and empty lists count as missing. A list that is not empty
    // counts as given whatever it holds, so emails of 1 and 2 pass here although the lenient
    // reading finds no address in them.
    const Case cases[] = {
        {{{"firstName", "A"}, {"phoneNumbers", {"1"}}}, {}},
        {{{"firstName", "A"}, {"lastName", "B"}, {"emails", {"a@b"}}}, {}},
        {{{"firstName", "  "}, {"phoneNumbers", {"1"}}}, names},
        {{{"lastName", "B"}, {"phoneNumbers", "1, 2"}}, {}},
        {{{"firstName", "A"}, {"phoneNumbers", json::array()}}, reach},
        {{{"phoneNumbers", json::array()}}, names + reach},
        {{{"firstName", "A"}, {"emails", {1, 2}}}, {}},
        {{{"firstName", 3}, {"emails", " "}}, names + reach},
        {json::object(), names + reach},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddContactAction::missingFields(c.parameters), c.missing) << c.parameters.dump();
}

} // namespace
