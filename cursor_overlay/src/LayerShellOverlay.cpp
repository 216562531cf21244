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
// The surface's top-left corner beside the anchor: 10 right of it and 15 below, as on X11.
constexpr QPoint anchorOffset{10, 15};
constexpr std::uint32_t anchorTopLeft = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT;
constexpr std::uint32_t keyboardNone = 0;
} // namespace

struct LayerShellOverlay::Wayland {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* shell = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    bool configured = false;
    bool closed = false;
    bool attached = false; // a buffer is on the surface: it is mapped

    ~Wayland() {
        destroySurface();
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
    void destroySurface() {
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
        layer = nullptr;
        surface = nullptr;
        configured = false;
        closed = false;
        attached = false;
    }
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

void bufferRelease(void*, wl_buffer* buffer) {
    wl_buffer_destroy(buffer);
}
const wl_buffer_listener bufferListener{bufferRelease};
} // namespace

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
    if (wl_display_dispatch(wayland->display) < 0) {
        notifier->setEnabled(false); // the compositor went: nothing more to show
        return;
    }
    if (wayland->closed) {
        wayland->destroySurface();
        wl_display_flush(wayland->display);
    } else if (wayland->configured && wayland->surface && !wayland->attached) {
        draw();
    }
}

void LayerShellOverlay::handleState(SparkleViewModel::AnimationState state) {
    Wayland& w = *wayland;
    active = state != SparkleViewModel::AnimationState::inactive;
    if (!active) {
        followTimer->stop();
        w.destroySurface();
        wl_display_flush(w.display);
        return;
    }
    // The surface is made once the anchor has answered, so that it appears where it belongs.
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
    QThreadPool::globalInstance()->start([self, ask] {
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
        position = wanted;
        w.surface = wl_compositor_create_surface(w.compositor);
        // An empty input region: the pointer passes through to whatever is under the sparkle.
        wl_region* none = wl_compositor_create_region(w.compositor);
        wl_surface_set_input_region(w.surface, none);
        wl_region_destroy(none);
        w.layer = zwlr_layer_shell_v1_get_layer_surface(w.shell, w.surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                        "vantiro-sparkle");
        zwlr_layer_surface_v1_add_listener(w.layer, &layerListener, &w);
        zwlr_layer_surface_v1_set_size(w.layer, side, side);
        zwlr_layer_surface_v1_set_anchor(w.layer, anchorTopLeft);
        zwlr_layer_surface_v1_set_exclusive_zone(w.layer, -1); // placed over panels, moving nothing
        zwlr_layer_surface_v1_set_keyboard_interactivity(w.layer, keyboardNone);
        zwlr_layer_surface_v1_set_margin(w.layer, position.y(), 0, 0, position.x());
        wl_surface_commit(w.surface); // the first commit carries no buffer: the compositor configures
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
    if (!w.surface || !w.configured)
        return;
    const int stride = side * 4;
    const int size = stride * side;
    const int fd = memfd_create("vantiro-sparkle", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (ftruncate(fd, size) != 0) {
        ::close(fd);
        return;
    }
    void* pixels = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return;
    }
    // Premultiplied ARGB in native order is what the compositor reads as ARGB8888.
    QImage image(static_cast<uchar*>(pixels), side, side, stride, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    group->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    munmap(pixels, size_t(size));
    wl_shm_pool* pool = wl_shm_create_pool(w.shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, side, side, stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(buffer, &bufferListener, nullptr);
    wl_surface_attach(w.surface, buffer, 0, 0);
    wl_surface_damage(w.surface, 0, 0, side, side);
    wl_surface_commit(w.surface);
    w.attached = true;
    wl_display_flush(w.display);
}

} // namespace Sparvel
