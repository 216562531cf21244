#include "linux/WlrSelections.h"

#include "linux/WaylandEventThread.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {
constexpr int selectionCount = 2;
constexpr std::uint32_t wantedVersion = 2; // PRIMARY came with version 2
constexpr int setUpLimitMs = 5000;         // the compositor's first answers at connect

int index(WlrSelections::Selection selection) {
    return static_cast<int>(selection);
}

// Writes our data to a reader, off the event thread: a reader that does not read must not stop
// the connection. A reader that closed its end early gets EPIPE here, never a SIGPIPE.
void writeDetached(int fd, QByteArray data) {
    std::thread([fd, data = std::move(data)] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t written = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            done += written;
        }
        ::close(fd);
        // A SIGPIPE raised for this thread is taken here, so it never reaches the process.
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
        }
    }).detach();
}
} // namespace

struct WlrSelections::State {
    std::unique_ptr<WaylandEventThread> connection;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    std::uint32_t managerVersion = 0;
    zwlr_data_control_device_v1* device = nullptr;

    // Offers announced but not yet made a selection, with the types they listed.
    std::map<zwlr_data_control_offer_v1*, QStringList> announced;
    struct Held {
        zwlr_data_control_offer_v1* offer = nullptr;
        QStringList types;
        // Our own source while it holds the selection, and what it offers.
        zwlr_data_control_source_v1* source = nullptr;
        Items items;
        // We cleared a held selection: the empty selection that comes next is ours.
        bool clearing = false;
    };
    // Every source of ours not yet cancelled, the replaced ones too.
    std::set<zwlr_data_control_source_v1*> sources;
    quint64 reads = 0; // of our current sources' data
    Held held[selectionCount];
    std::function<void(Selection)> changed;

    // With the event thread stopped: every object of ours on the connection.
    void destroyObjects() {
        for (Held& slot : held) {
            if (slot.offer)
                zwlr_data_control_offer_v1_destroy(slot.offer);
            slot = Held{};
        }
        for (zwlr_data_control_source_v1* source : sources)
            zwlr_data_control_source_v1_destroy(source);
        sources.clear();
        for (auto& [offer, types] : announced)
            zwlr_data_control_offer_v1_destroy(offer);
        announced.clear();
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        device = nullptr;
        manager = nullptr;
        seat = nullptr;
        registry = nullptr;
    }
    ~State() {
        if (connection) {
            connection->stop();
            destroyObjects();
        }
    }

    // Event thread, mutex held.
    void takeOffer(Selection selection, zwlr_data_control_offer_v1* offer) {
        Held& slot = held[index(selection)];
        if (slot.offer && slot.offer != offer)
            zwlr_data_control_offer_v1_destroy(slot.offer);
        slot.offer = offer;
        slot.types = offer ? announced[offer] : QStringList{};
        if (offer)
            announced.erase(offer);
        // Ours while our source still holds it: another client's selection cancels our source
        // before its offer comes, in the compositor's order.
        if (offer ? slot.source != nullptr : slot.clearing) {
            slot.clearing = false;
            return;
        }
        slot.clearing = false;
        // Another client's change.
        if (changed) {
            auto handler = changed;
            connection->later([handler, selection] { handler(selection); });
        }
    }

    Held* slotOfSource(zwlr_data_control_source_v1* source) {
        for (Held& slot : held)
            if (slot.source == source)
                return &slot;
        return nullptr;
    }
};

namespace {
using State = WlrSelections::State;

void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    auto* state = static_cast<State*>(data);
    state->announced[offer].append(QString::fromUtf8(mimeType));
}
const zwlr_data_control_offer_v1_listener offerListener{offerType};

void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* state = static_cast<State*>(data);
    state->announced[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, state);
}
void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<State*>(data)->takeOffer(WlrSelections::Selection::clipboard, offer);
}
void deviceFinished(void* data, zwlr_data_control_device_v1* device) {
    auto* state = static_cast<State*>(data);
    if (state->device == device) {
        zwlr_data_control_device_v1_destroy(device);
        state->device = nullptr;
    }
}
void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<State*>(data)->takeOffer(WlrSelections::Selection::primary, offer);
}
const zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished, devicePrimary};

void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, std::int32_t fd) {
    auto* state = static_cast<State*>(data);
    const State::Held* slot = state->slotOfSource(source);
    QByteArray bytes;
    if (slot) {
        ++state->reads;
        const QString type = QString::fromUtf8(mimeType);
        for (const auto& [offered, value] : slot->items)
            if (offered == type) {
                bytes = value;
                break;
            }
    }
    writeDetached(fd, std::move(bytes));
}
void sourceCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* state = static_cast<State*>(data);
    if (State::Held* slot = state->slotOfSource(source)) {
        slot->source = nullptr;
        slot->items.clear();
    }
    state->sources.erase(source);
    zwlr_data_control_source_v1_destroy(source);
}
const zwlr_data_control_source_v1_listener sourceListener{sourceSend, sourceCancelled};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat) {
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !state->manager) {
        state->managerVersion = std::min(version, wantedVersion);
        state->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, state->managerVersion));
    }
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemoved};
} // namespace

std::unique_ptr<WlrSelections> WlrSelections::connect() {
    auto state = std::make_unique<State>();
    state->connection = WaylandEventThread::connect();
    if (!state->connection)
        return nullptr;
    wl_display* display = state->connection->display();
    state->registry = wl_display_get_registry(display);
    wl_registry_add_listener(state->registry, &registryListener, state.get());
    if (wl_display_roundtrip(display) < 0 || !state->seat || !state->manager)
        return nullptr;
    state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
    zwlr_data_control_device_v1_add_listener(state->device, &deviceListener, state.get());
    // The selections held now arrive before the round trip ends: they are no change.
    if (wl_display_roundtrip(display) < 0)
        return nullptr;
    state->connection->start();
    return std::unique_ptr<WlrSelections>(new WlrSelections(std::move(state)));
}

WlrSelections::WlrSelections(std::unique_ptr<State> state) : m_state(std::move(state)) {}

WlrSelections::~WlrSelections() {
    {
        std::lock_guard lock(m_state->connection->mutex);
        m_state->changed = nullptr;
    }
    // ~State stops the event thread before the objects it dispatches into go.
}

void WlrSelections::setChangeHandler(std::function<void(Selection)> handler) {
    std::lock_guard lock(m_state->connection->mutex);
    m_state->changed = std::move(handler);
}

bool WlrSelections::hasPrimary() const {
    return m_state->managerVersion >= 2;
}

QStringList WlrSelections::types(Selection selection) const {
    std::lock_guard lock(m_state->connection->mutex);
    const State::Held& slot = m_state->held[index(selection)];
    if (slot.source) {
        QStringList offered;
        for (const auto& item : slot.items)
            offered << item.first;
        return offered;
    }
    return slot.offer ? slot.types : QStringList{};
}

quint64 WlrSelections::readsOfOurs() const {
    std::lock_guard lock(m_state->connection->mutex);
    return m_state->reads;
}

bool WlrSelections::ours(Selection selection) const {
    std::lock_guard lock(m_state->connection->mutex);
    return m_state->held[index(selection)].source != nullptr;
}

std::optional<QByteArray> WlrSelections::read(Selection selection, const QString& mimeType, QDeadlineTimer deadline) {
    int fds[2];
    {
        std::lock_guard lock(m_state->connection->mutex);
        const State::Held& slot = m_state->held[index(selection)];
        if (slot.source) {
            for (const auto& [type, value] : slot.items)
                if (type == mimeType)
                    return value;
            return std::nullopt;
        }
        if (!slot.offer || !slot.types.contains(mimeType))
            return std::nullopt;
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return std::nullopt;
        zwlr_data_control_offer_v1_receive(slot.offer, mimeType.toUtf8().constData(), fds[1]);
        m_state->connection->flush();
    }
    ::close(fds[1]); // the request carries a copy to the holder
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            ::close(fds[0]);
            return std::nullopt;
        }
        pollfd fd{fds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            ::close(fds[0]);
            return std::nullopt;
        }
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        ::close(fds[0]);
        if (got < 0)
            return std::nullopt;
        return bytes; // the holder closed its end: all of it is here
    }
}

void WlrSelections::write(Selection selection, Items items) {
    std::lock_guard lock(m_state->connection->mutex);
    State& state = *m_state;
    if (!state.device || (selection == Selection::primary && !hasPrimary()))
        return;
    State::Held& slot = state.held[index(selection)];
    zwlr_data_control_source_v1* source = nullptr;
    // Clearing what is empty already changes nothing, and the compositor says nothing of it.
    slot.clearing = items.isEmpty() && (slot.offer || slot.source);
    if (!items.isEmpty()) {
        source = zwlr_data_control_manager_v1_create_data_source(state.manager);
        state.sources.insert(source);
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, &state);
        for (const auto& item : items)
            zwlr_data_control_source_v1_offer(source, item.first.toUtf8().constData());
    }
    if (selection == Selection::clipboard)
        zwlr_data_control_device_v1_set_selection(state.device, source);
    else
        zwlr_data_control_device_v1_set_primary_selection(state.device, source);
    // The previous source of ours is cancelled by the compositor; from now on it offers nothing.
    slot.source = source;
    slot.items = std::move(items);
    state.connection->flush();
}

bool WlrSelections::sync(QDeadlineTimer deadline) {
    const qint64 left = deadline.remainingTime();
    return m_state->connection->sync(left < 0 ? setUpLimitMs : static_cast<int>(left));
}
