/*
 * Diverts log lines into a mutex-guarded list that a test can search, and reinstates the earlier
 * sink on destruction.
 */
#pragma once

#include "Log.h"

#include <QStringList>

#include <mutex>

// Collects Tapwire's console lines while it lives (any thread may write them).
class TapwireLogCapture {
public:
    TapwireLogCapture() {
        m_previous = Tapwire::Log::setSink([this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    // Overlapping captures must end newest first, or this reinstates a sink whose object is gone.
    ~TapwireLogCapture() { Tapwire::Log::setSink(m_previous); }
    TapwireLogCapture(const TapwireLogCapture&) = delete;
    TapwireLogCapture& operator=(const TapwireLogCapture&) = delete;

    QStringList lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString& part) const {
        // Searches a snapshot, so writers aren't blocked meanwhile; holding m_mutex here would
        // deadlock in lines().
        for (const QString& line : lines()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    Tapwire::Log::Sink m_previous;
};
