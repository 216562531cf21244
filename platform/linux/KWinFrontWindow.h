#pragma once

#include "platform/FrontWindow.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class KWinScriptAnswers;

// The window in front on Plasma under Wayland, through a KWin script: KWin tells no client which
// window is active, but a script it runs does, calling back over the session bus. Each question
// loads a script (org.kde.KWin /Scripting loadScript, then start) and unloads it once answered.
class KWinFrontWindow final : public FrontWindow {
public:
    KWinFrontWindow();
    ~KWinFrontWindow() override;
    std::optional<FrontApplication> frontmostApplication() override;
    std::optional<QString> focusedWindowTitle() override;
    bool requestActivation(const FrontApplication& application) override;
    bool isActive(const FrontApplication& application) override;

private:
    // Runs `body` (JavaScript with `w`, the active window, and `report(...)`) and waits for its
    // answer: caption, pid, resource class, resource name, internal id; none without one in time.
    std::optional<QStringList> ask(const QString& body);

    std::unique_ptr<KWinScriptAnswers> m_answers;
    std::mutex m_mutex;
    QHash<quint64, QString> m_internalIds; // KWin's window ids by the number we hand out
};
