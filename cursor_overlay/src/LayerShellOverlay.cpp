#include "Sparvel/LayerShellOverlay.h"

#include "SparkleGroup.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <wayland-client.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace Sparvel {

namespace {

// The anchor's questions, apart from Qt's global pool: Qt 6.4 paints (this overlay too) with that
// pool's threads and waits for them, so a question that hangs there would stop the painting. Never
// torn down: a question may still wait in it at exit.
QThreadPool& anchorQuestions() {
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

// The surface's top-left corner beside the anchor: 10 right of it and 15 below, as on X11.
constexpr QPoint anchorOffset{10, 15};
constexpr std::uint32_t anchorTopLeft = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT;
constexpr std::uint32_t keyboardNone = 0;
} // namespace

struct LayerShellOverlay::Wayland {
    // A frame's pixels in one of a few buffers of one shared-memory pool: the compositor reads a
    // committed buffer until it releases it, and only a released one is drawn into again.
    static constexpr int stride = side * 4;
    static constexpr int frameBytes = stride * side;
    struct Slot {
        wl_buffer* buffer = nullptr;
        bool busy = false; // committed and not yet released
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* shell = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_callback* frame = nullptr; // the last commit's frame callback, until it is done
    int poolFd = -1;
    uchar* pixels = nullptr;
    wl_shm_pool* pool = nullptr;
    Slot slots[maxBuffers];
    bool mapRequested = false; // a commit without a buffer asked the compositor to configure
    bool configured = false;
    bool closed = false;
    bool attached = false; // a buffer is on the surface: it is mapped
    bool dirty = false;    // the sparkle changed since the last frame was committed

    ~Wayland() {
        destroySurface();
        destroyBuffers();
        if (pool)
            wl_shm_pool_destroy(pool);
        if (pixels)
            munmap(pixels, size_t(frameBytes) * maxBuffers);
        if (poolFd >= 0)
            ::close(poolFd);
        if (shell)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(shell));
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }
    void dropFrame() {
        if (frame)
            wl_callback_destroy(frame);
        frame = nullptr;
    }
    void destroyBuffers() {
        for (Slot& slot : slots) {
            if (slot.buffer)
                wl_buffer_destroy(slot.buffer);
            slot = Slot{};
        }
    }
    void destroySurface() {
        dropFrame();
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
        layer = nullptr;
        surface = nullptr;
        // A compositor need not release what a destroyed surface held (one it had just unmapped
        // too): those buffers go with it, and are made again as frames need them.
        destroyBuffers();
        mapRequested = false;
        configured = false;
        closed = false;
        attached = false;
    }
    // The buffer to draw the next frame into: a released one, or a new one while fewer than
    // maxBuffers exist; none while the compositor holds them all.
    Slot* freeSlot();
};

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* w = static_cast<LayerShellOverlay::Wayland*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !w->compositor)
        w->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !w->shm)
        w->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !w->shell)
        w->shell =
            static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemoved};

void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
    auto* w = static_cast<LayerShellOverlay::Wayland*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    w->configured = true;
}
void closed(void* data, zwlr_layer_surface_v1*) {
    static_cast<LayerShellOverlay::Wayland*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener layerListener{configure, closed};

void bufferRelease(void* data, wl_buffer*) {
    static_cast<LayerShellOverlay::Wayland::Slot*>(data)->busy = false;
}
const wl_buffer_listener bufferListener{bufferRelease};

void frameDone(void* data, wl_callback*, std::uint32_t) {
    static_cast<LayerShellOverlay::Wayland*>(data)->dropFrame();
}
const wl_callback_listener frameListener{frameDone};

} // namespace

LayerShellOverlay::Wayland::Slot* LayerShellOverlay::Wayland::freeSlot() {
    for (Slot& slot : slots)
        if (slot.buffer && !slot.busy)
            return &slot;
    if (!pool) {
        const int fd = memfd_create("vantiro-sparkle", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        void* mapped = MAP_FAILED;
        if (ftruncate(fd, frameBytes * maxBuffers) == 0)
            mapped = mmap(nullptr, size_t(frameBytes) * maxBuffers, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        poolFd = fd;
        pixels = static_cast<uchar*>(mapped);
        pool = wl_shm_create_pool(shm, poolFd, frameBytes * maxBuffers);
    }
    for (int i = 0; i < maxBuffers; ++i) {
        Slot& slot = slots[i];
        if (slot.buffer)
            continue;
        slot.buffer = wl_shm_pool_create_buffer(pool, i * frameBytes, side, side, stride, WL_SHM_FORMAT_ARGB8888);
        wl_buffer_add_listener(slot.buffer, &bufferListener, &slot);
        return &slot;
    }
    return nullptr;
}

std::unique_ptr<LayerShellOverlay> LayerShellOverlay::create(Anchor anchor) {
    auto w = std::make_unique<Wayland>();
    w->display = wl_display_connect(nullptr);
    if (!w->display)
        return nullptr;
    w->registry = wl_display_get_registry(w->display);
    wl_registry_add_listener(w->registry, &registryListener, w.get());
    if (wl_display_roundtrip(w->display) < 0 || !w->compositor || !w->shm || !w->shell)
        return nullptr;
    return std::unique_ptr<LayerShellOverlay>(new LayerShellOverlay(std::move(w), std::move(anchor)));
}

LayerShellOverlay::LayerShellOverlay(std::unique_ptr<Wayland> w, Anchor anchorFunction)
    : QWidget(nullptr), wayland(std::move(w)), anchor(std::move(anchorFunction)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(side, side);
    group = new SparkleGroup(SparkleViewModel::shared(), this);
    group->setGeometry(rect());
    connect(group, &SparkleGroup::contentUpdated, this, &LayerShellOverlay::draw);
    // Shown, but never on screen: a hidden widget's views get no show event and never start their
    // animations (the pulse, the running dashes), whose frames the surface is to show.
    setAttribute(Qt::WA_DontShowOnScreen);
    show();
    // The compositor's events (configure, buffer releases) are read on the main thread as they come.
    notifier = new QSocketNotifier(wl_display_get_fd(wayland->display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LayerShellOverlay::dispatch);
    followTimer = new QTimer(this);
    followTimer->setInterval(followIntervalMs);
    connect(followTimer, &QTimer::timeout, this, &LayerShellOverlay::follow);

    QPointer<LayerShellOverlay> self(this);
    SparkleViewModel::shared().setCurrentStateChanged([self](SparkleViewModel::AnimationState state) {
        QMetaObject::invokeMethod(
            qApp,
            [self, state] {
                if (self)
                    self->handleState(state);
            },
            Qt::QueuedConnection);
    });
}

LayerShellOverlay::~LayerShellOverlay() = default;

bool LayerShellOverlay::surfaceMapped() const {
    return wayland->attached;
}

void LayerShellOverlay::dispatch() {
    Wayland& w = *wayland;
    if (wl_display_dispatch(w.display) < 0) {
        notifier->setEnabled(false); // the compositor went: nothing more to show
        return;
    }
    if (w.closed) {
        w.destroySurface();
        wl_display_flush(w.display);
        return;
    }
    // A configure to answer with the first frame, a frame callback done or a buffer released with
    // a newer frame waiting: it goes now.
    if (w.configured && w.surface && (!w.attached || w.dirty))
        draw();
}

void LayerShellOverlay::handleState(SparkleViewModel::AnimationState state) {
    Wayland& w = *wayland;
    active = state != SparkleViewModel::AnimationState::inactive;
    if (!active) {
        followTimer->stop();
        // Unmapped, not destroyed: the next state (processing after listening) shows on the same
        // surface, which the compositor maps again after a commit without a buffer.
        if (w.surface && w.attached) {
            w.dropFrame();
            wl_surface_attach(w.surface, nullptr, 0, 0);
            wl_surface_commit(w.surface);
            w.attached = false;
            w.configured = false;
            w.mapRequested = false;
        }
        w.dirty = false;
        wl_display_flush(w.display);
        return;
    }
    // The surface is mapped once the anchor has answered, so that it appears where it belongs.
    follow();
    followTimer->start();
}

void LayerShellOverlay::follow() {
    if (asking)
        return;
    if (!anchor) {
        place(std::nullopt);
        return;
    }
    // The anchor may ask another program (sway's IPC, a KWin script): never on the main thread.
    asking = true;
    QPointer<LayerShellOverlay> self(this);
    Anchor ask = anchor;
    anchorQuestions().start([self, ask] {
        const std::optional<QPoint> at = ask();
        QMetaObject::invokeMethod(
            qApp,
            [self, at] {
                if (!self)
                    return;
                self->asking = false;
                self->place(at);
            },
            Qt::QueuedConnection);
    });
}

void LayerShellOverlay::place(std::optional<QPoint> at) {
    Wayland& w = *wayland;
    if (!active)
        return;
    const QPoint wanted = at ? *at + anchorOffset : position;
    if (!w.surface) {
        w.surface = wl_compositor_create_surface(w.compositor);
        // An empty input region: the pointer passes through to whatever is under the sparkle.
        wl_region* none = wl_compositor_create_region(w.compositor);
        wl_surface_set_input_region(w.surface, none);
        wl_region_destroy(none);
        w.layer = zwlr_layer_shell_v1_get_layer_surface(w.shell, w.surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                        "vantiro-sparkle");
        zwlr_layer_surface_v1_add_listener(w.layer, &layerListener, &w);
    }
    if (!w.attached && !w.mapRequested) {
        // An unmapped layer surface is as new (KWin forgets its state): all of it again, then a
        // commit without a buffer, which the compositor answers with a configure. One it sent
        // for the unmap is not that answer.
        position = wanted;
        w.configured = false;
        zwlr_layer_surface_v1_set_size(w.layer, side, side);
        zwlr_layer_surface_v1_set_anchor(w.layer, anchorTopLeft);
        zwlr_layer_surface_v1_set_exclusive_zone(w.layer, -1); // placed over panels, moving nothing
        zwlr_layer_surface_v1_set_keyboard_interactivity(w.layer, keyboardNone);
        zwlr_layer_surface_v1_set_margin(w.layer, position.y(), 0, 0, position.x());
        wl_surface_commit(w.surface);
        w.mapRequested = true;
        wl_display_flush(w.display);
        return;
    }
    if (wanted == position || !w.configured)
        return;
    position = wanted;
    zwlr_layer_surface_v1_set_margin(w.layer, position.y(), 0, 0, position.x());
    wl_surface_commit(w.surface);
    wl_display_flush(w.display);
}

void LayerShellOverlay::draw() {
    Wayland& w = *wayland;
    if (!active || !w.surface || !w.configured)
        return;
    // One frame per frame the compositor shows: a change meanwhile waits for the last one's
    // callback, and is drawn then, as it is by then. A surface off screen gets no callback and
    // costs nothing until it is back.
    w.dirty = true;
    if (w.frame)
        return;
    Wayland::Slot* slot = w.freeSlot();
    if (!slot)
        return; // every buffer is the compositor's: drawn at the next release
    const auto index = slot - w.slots;
    uchar* pixels = w.pixels + index * Wayland::frameBytes;
    // Premultiplied ARGB in native order is what the compositor reads as ARGB8888.
    QImage image(pixels, side, side, Wayland::stride, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    group->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    wl_surface_attach(w.surface, slot->buffer, 0, 0);
    wl_surface_damage(w.surface, 0, 0, side, side);
    w.frame = wl_surface_frame(w.surface);
    wl_callback_add_listener(w.frame, &frameListener, &w);
    wl_surface_commit(w.surface);
    slot->busy = true;
    w.attached = true;
    w.dirty = false;
    wl_display_flush(w.display);
}

} // namespace Sparvel
