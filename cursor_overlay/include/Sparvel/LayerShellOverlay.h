#pragma once

#include "Sparvel/SparkleViewModel.h"
#include "Sparvel/SparvelExport.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace Sparvel {

class SparkleGroup;

// The sparkle on a Wayland compositor with the wlroots layer shell (sway, KWin): a 20 x 20 surface of the
// overlay layer, on a Wayland connection of our own, with an empty input region, so every click and
// key goes to the windows under it, and no keyboard focus ever. Qt's own Wayland windows cannot be
// made so (Qt 6.4 ignores WindowTransparentForInput there, and there is no layer-shell client for
// Qt 6 in Debian 12). It follows SparkleViewModel::shared() by itself; the widget itself is never
// on screen, it only holds the sparkle that is drawn into the surface. A frame is drawn only once
// the compositor has shown the one before (its frame callback), into one of at most maxBuffers
// buffers that the compositor has released; the surface is made once and unmapped while inactive.
class SPARVEL_EXPORT LayerShellOverlay : public QWidget {
    Q_OBJECT

public:
    // Where the sparkle goes, in the coordinates of the output the compositor puts the surface on
    // (the surface's top-left corner is placed beside it); nothing while it is unknown. Asked on a
    // worker thread, may ask another program.
    using Anchor = std::function<std::optional<QPoint>()>;

    // Null without a compositor that offers the layer shell.
    static std::unique_ptr<LayerShellOverlay> create(Anchor anchor);
    ~LayerShellOverlay() override;

    SparkleGroup* sparkleGroup() const { return group; }
    // Whether the surface is on screen now, and where (the output's coordinates).
    bool surfaceMapped() const;
    QPoint surfacePosition() const { return position; }

    static constexpr int side = 20;
    static constexpr int maxBuffers = 3;
    // How often the anchor is asked again while the sparkle shows.
    static constexpr int followIntervalMs = 100;

    struct Wayland; // the connection's objects, reached from its listeners

private:
    LayerShellOverlay(std::unique_ptr<Wayland> wayland, Anchor anchor);
    void handleState(SparkleViewModel::AnimationState state);
    void follow();
    void place(std::optional<QPoint> at);
    void draw();
    void dispatch();

    std::unique_ptr<Wayland> wayland;
    Anchor anchor;
    SparkleGroup* group = nullptr;
    QSocketNotifier* notifier = nullptr;
    class QTimer* followTimer = nullptr;
    QPoint position;
    bool active = false; // the view model's state is not inactive
    bool asking = false; // an anchor question is on its way
};

} // namespace Sparvel
