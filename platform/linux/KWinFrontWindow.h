#pragma once

#include "platform/FrontWindow.h"

#include <QHash>
#include <QPoint>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class KWinScriptAnswers;

// The window in front on Plasma under Wayland, through a KWin script: KWin tells no client which
// window is active, but a script it runs does, calling back over the session bus. Each question
// loads a script (org.kde.KWin /Scripting loadScript, then start) and unloads it once answered.
// Safe to ask from any thread: questions go one at a time.
class KWinFrontWindow final : public FrontWindow {
public:
    KWinFrontWindow();
    ~KWinFrontWindow() override;
    std::optional<FrontApplication> frontmostApplication() override;
    std::optional<QString> focusedWindowTitle() override;
    bool requestActivation(const FrontApplication& application) override;
    bool isActive(const FrontApplication& application) override;
    // Where the pointer is, from the top-left corner of KWin's active screen (where a layer
    // surface that names no output goes); none without an answer in time. KWin tells no client
    // where the pointer is while it is over another client's surface, but a script it runs does.
    std::optional<QPoint> pointerPosition();

private:
    // Runs `body` (JavaScript with `w`, the active window, `report(window)` and `reply(found, five
    // strings)`) and waits for its answer: for a window caption, pid, resource class, resource
    // name, internal id; none without one in time.
    std::optional<QStringList> ask(const QString& body);

    std::unique_ptr<KWinScriptAnswers> m_answers;
    std::mutex m_mutex;
    QHash<quint64, QString> m_internalIds; // KWin's window ids by the number we hand out
};
