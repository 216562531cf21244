/*
 * Converts an Interaction to JSON and back, with one table of keys and member pointers driving
 * both directions so that they cannot drift apart.
 */
#include "session/Interaction.h"

using namespace jsonread;

namespace {
struct Field {
    const char* key;
    std::optional<QString> Interaction::*member;
};

// A new optional field needs a row here; without one it is dropped in both directions.
constexpr Field optionalFields[] = {
    {"selected", &Interaction::selected}, {"context", &Interaction::context}, {"image", &Interaction::image},
    {"app", &Interaction::app},           {"window", &Interaction::window},   {"source", &Interaction::source},
    {"profile", &Interaction::profile},   {"persona", &Interaction::persona}, {"date", &Interaction::date},
    {"time", &Interaction::time},         {"location", &Interaction::location}, {"search", &Interaction::search},
};
} // namespace

JsonValue Interaction::toJson() const {
    JsonValue out = JsonValue::object();
    out["said"] = utf8(said);
    for (const Field& field : optionalFields) {
        // An absent field gets no key, while an empty one is written as an empty string, which
        // keeps the two apart.
        if (const auto& value = this->*field.member)
            out[field.key] = utf8(*value);
    }
    return out;
}

Interaction Interaction::fromJson(const JsonValue& json) {
    Interaction interaction;
    interaction.said = requiredString(json, "said", {});
    for (const Field& field : optionalFields)
        interaction.*field.member = optionalString(json, field.key, {});
    return interaction;
}
