#include "session/ProcessParts.h"

#include "providers/ToolsConfigManager.h"
#include "speech/AudioCues.h"
#include "speech/SpeechProviderFactory.h"

#include "VTViewerUI/VTViewerWindow.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DesktopSession.h"
#include "platform/HttpClient.h"
#include "platform/Pasteboard.h"

#include <QGuiApplication>

void fillProcessParts(VantiroService::Parts& parts) {
    if (!parts.defaults)
        parts.defaults = &Defaults::standard();
    if (!parts.pasteboard)
        parts.pasteboard = &Pasteboard::general();
    if (!parts.clock)
        parts.clock = &Clock::shared();
    if (!parts.hotkeysAvailable)
        parts.hotkeysAvailable = QGuiApplication::platformName() == QLatin1String("xcb") ||
                                 DesktopSession::current() == DesktopSession::Kind::sway ||
                                 (DesktopSession::current() == DesktopSession::Kind::plasma &&
                                  QGuiApplication::platformName() == QLatin1String("wayland"));
    if (!parts.takeScreenShot)
        parts.takeScreenShot = RequestScreenShot::desktopTaker();
    if (!parts.showViewer)
        parts.showViewer = [](const ViewerType& content) { VTViewerWindow::launch(content); };
    Defaults* defaults = parts.defaults;
    if (!parts.makeSpeechOutput) {
        parts.makeSpeechOutput = [defaults](SpeechProviderType type, UserSettings& settings) {
            return SpeechProviderFactory::createProvider(
                type, settings, VantiroService::endpointsFromDefaults(*defaults).elevenLabsHost);
        };
    }
    if (!parts.playCue)
        parts.playCue = &AudioCues::play;
    if (!parts.makeCloudChat) {
        parts.makeCloudChat = [defaults](UserSettings& settings, LocalConversationManager& store) {
            return std::make_unique<CloudChatRequest>(settings, store, ToolsConfigManager::shared(),
                                                      VantiroService::endpointsFromDefaults(*defaults),
                                                      HttpClient::shared());
        };
    }
}

// The one place the `Vantiro.Endpoint.*` settings become service addresses.
ProviderEndpoints VantiroService::endpointsFromDefaults(Defaults& defaults) {
    ProviderEndpoints endpoints;
    const auto host = [&defaults](const char* key, const QString& fallback) {
        const QString value = defaults.string(QString::fromLatin1(key)).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    endpoints.openAIHost = host("Vantiro.Endpoint.OpenAI", endpoints.openAIHost);
    endpoints.anthropicHost = host("Vantiro.Endpoint.Anthropic", endpoints.anthropicHost);
    endpoints.geminiHost = host("Vantiro.Endpoint.Gemini", endpoints.geminiHost);
    endpoints.tavilyHost = host("Vantiro.Endpoint.Tavily", endpoints.tavilyHost);
    endpoints.braveHost = host("Vantiro.Endpoint.Brave", endpoints.braveHost);
    endpoints.googleHost = host("Vantiro.Endpoint.Google", endpoints.googleHost);
    endpoints.elevenLabsHost = host("Vantiro.Endpoint.ElevenLabs", endpoints.elevenLabsHost);
    return endpoints;
}
