#pragma once

#include "platform/FrontWindow.h"
#include "platform/MenuProbe.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeySynth;
class Pasteboard;

// Puts an answer back into the window it was asked from, by the paste keystroke that window's
// kind takes (terminals their own), and reads the front application's Edit menu. Main thread only.
class PasteBack {
public:
    struct Parts {
        Pasteboard& pasteboard;
        FrontWindow& frontWindow;
        MenuProbe& menuProbe;
        KeySynth& keySynth;
    };

    explicit PasteBack(Parts parts);
    ~PasteBack();
    PasteBack(const PasteBack&) = delete;
    PasteBack& operator=(const PasteBack&) = delete;

    // The answer on the pasteboard: its plain text the answer's own characters, rich text beside
    // it. Returns the pasteboard's change count after the write.
    int putOnPasteboard(const QString& markdown);
    // Brings `target` back to the front and sends it the paste keystroke; true only when the
    // keystroke went to that window. No target: the application in front now.
    QCoro::Task<bool> pasteInto(std::optional<FrontApplication> target, QString plain);
    // As Focus::isMenuItemEnabled.
    QCoro::Task<bool> isMenuItemEnabled(QString title, std::optional<FrontApplication> of = std::nullopt);
    static std::optional<MenuElement> findMenuItem(const QString& title, const MenuElement& element);

private:
    Parts m_parts;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
