#pragma once

#include "providers/ChatMessage.h"
#include "providers/ProviderReply.h"
#include "providers/ToolDefinition.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One language-model service as a turn sees it. Implementations hold their key, model id and
// endpoint and nothing else; sendMessage throws AIError, HttpError or JSONError.
class CloudProviderProtocol {
public:
    virtual ~CloudProviderProtocol() = default;

    // `messages` oldest first, the new user message last. A present system prompt is sent even
    // when empty; an empty tool list sends no tool members at all.
    virtual QCoro::Task<ProviderReply> sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                                   QList<ToolDefinition> tools) = 0;
    virtual QString displayName() const = 0;
    virtual QString providerName() const = 0;
    virtual QString modelName() const = 0;
    virtual bool supportsImages() const = 0;
};
