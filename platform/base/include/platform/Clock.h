#pragma once

#include <QDateTime>
#include <QUuid>

// Time and identifiers come through these so that code depending on them can be tested
// without real waits or random values.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process clock: the system time, unless a test installed another one.
    static Clock& shared();
    static void setShared(Clock* clock); // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

class UuidSource {
public:
    virtual ~UuidSource() = default;
    virtual QUuid next() = 0;

    static UuidSource& shared();
    static void setShared(UuidSource* source); // nullptr restores random UUIDs
};

class RandomUuidSource final : public UuidSource {
public:
    QUuid next() override { return QUuid::createUuid(); }
};
