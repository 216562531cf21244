#pragma once

#include <QImage>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Pasteboard;

// The screenshot a request carries: the one the hotkeys caught with the screenshot combination,
// else, where a taker is given, one taken when the request starts. The hotkeys' screenshot is
// another program's image on the clipboard: it is read in the background first, so a request
// never waits on that program. Main thread only.
class RequestScreenShot {
public:
    // A picture of the screen taken on request; nothing when it could not be taken.
    using Taker = std::function<QCoro::Task<std::optional<QImage>>()>;
    // The screenshot the hotkeys caught, if any, as the clipboard's snapshot holds it.
    using Caught = std::function<std::optional<QImage>()>;

    static constexpr int fitSize = 800; // as the hotkeys fit the screenshot they hand out

    RequestScreenShot(Pasteboard& pasteboard, Caught caught, Taker taker);
    ~RequestScreenShot();
    RequestScreenShot(const RequestScreenShot&) = delete;
    RequestScreenShot& operator=(const RequestScreenShot&) = delete;

    // A request starts now: its screenshot replaces the last one.
    void begin();
    // One is being taken for the request that began last (the clipboard read included).
    bool taking() const { return m_run != nullptr; }
    // The clipboard is still being read for it: whoever changes the clipboard waits until then.
    bool readingClipboard() const { return m_run && m_run->readingClipboard; }
    const std::optional<QImage>& last() const { return m_last; }
    // The desktop's screenshot portal, where the hotkeys cannot see the combination for every
    // window (GNOME on Wayland); empty elsewhere.
    static Taker desktopTaker();

private:
    struct Run {
        bool readingClipboard = true;
    };
    QCoro::Task<> fetch(std::shared_ptr<Run> run);

    Pasteboard& m_pasteboard;
    Caught m_caught;
    Taker m_taker;
    std::optional<QImage> m_last;
    std::shared_ptr<Run> m_run; // one being taken, until it has ended
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
