/*
 * Puts its own sink in the console's place for the length of a scope and then restores the former
 * one, so nested captures must end in reverse order.
 */
#pragma once

#include "platform/Console.h"

#include <QStringList>

#include <mutex>

namespace testsupport {

// Collects the console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        m_previous = Console::setSink([this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    ~ConsoleCapture() { Console::setSink(m_previous); }
    // The sink holds this object's address, and a copy's destructor would restore the former sink
    // too early.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Takes no lock itself: lines() does, and the mutex is not recursive.
    QString text() const { return lines().join(QLatin1Char('\n')); }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    Console::Sink m_previous;
};

} // namespace testsupport
