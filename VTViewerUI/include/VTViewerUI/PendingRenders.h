#pragma once

#include "VTViewerUI/MermaidBridge.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// The renders of a diagram bridge that wait for their outcome, each with its time limit. Every
// completion runs once, on a later turn of the main loop, never inside the caller's own call.
template <typename Key> class PendingRenders {
public:
    explicit PendingRenders(QObject* owner) : m_owner(owner) {}

    // Waits for `key`; past `limit` it fails with `lateReason`.
    void add(const Key& key, MermaidBridge::Completion completion, std::chrono::milliseconds limit,
             const QString& lateReason) {
        auto* timer = new QTimer(m_owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, m_owner,
                         [this, key, lateReason] { finish(key, MermaidRenderResult::error(lateReason)); });
        timer->start(limit);
        m_waiting.insert(key, {std::move(completion), timer});
    }

    // Hands the outcome to the render's completion; a render not waiting (any more) is ignored.
    void finish(const Key& key, const MermaidRenderResult& result) {
        auto it = m_waiting.find(key);
        if (it == m_waiting.end())
            return;
        Waiting waiting = it.value();
        m_waiting.erase(it);
        waiting.timer->deleteLater();
        QTimer::singleShot(0, m_owner, [completion = std::move(waiting.completion), result] {
            if (completion)
                completion(result);
        });
    }

    // Takes `key` out without an outcome: its completion, for another bridge to finish (empty when
    // the render is not waiting).
    MermaidBridge::Completion take(const Key& key) {
        auto it = m_waiting.find(key);
        if (it == m_waiting.end())
            return {};
        Waiting waiting = it.value();
        m_waiting.erase(it);
        waiting.timer->deleteLater();
        return waiting.completion;
    }

    QList<Key> keys() const { return m_waiting.keys(); }

    void failAll(const QString& reason) {
        const QList<Key> keys = m_waiting.keys();
        for (const Key& key : keys)
            finish(key, MermaidRenderResult::error(reason));
    }

    bool isEmpty() const { return m_waiting.isEmpty(); }
    int size() const { return int(m_waiting.size()); }

private:
    struct Waiting {
        MermaidBridge::Completion completion;
        QTimer* timer;
    };
    QObject* m_owner;
    QHash<Key, Waiting> m_waiting;
};
