#pragma once

#include "providers/ToolCall.h"

#include <QList>
#include <QString>

#include <optional>

struct TokenUsage {
    qint64 prompt = 0;
    qint64 completion = 0;
    qint64 total = 0;

    bool operator==(const TokenUsage&) const = default;
};

// The result of one provider call. `toolCalls` is present as soon as the reply held a tool-call
// entry, even when none of them could be read.
struct ProviderReply {
    std::optional<QString> text;
    std::optional<QList<ToolCall>> toolCalls;
    std::optional<TokenUsage> usage;
    std::optional<QString> image;
};
