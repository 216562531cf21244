/*
 * Returns the results a test has set, whichever application is asked about, and records the
 * lookups.
 */
#pragma once

#include "platform/SourceLookup.h"

#include <QList>

// Each call reads its field afresh, so a test can change a result between lookups. The pasteboard
// passed in isn't read, so its contents make no difference to the page address.
class FakeSourceLookup final : public SourceLookup {
public:
    SourceLookupResult browserResult;
    SourceLookupResult documentResult;
    std::optional<QString> publishedAddress;
    // Repeats are kept in order, so the length is also the number of page lookups.
    QList<QString> browserTypesAsked;
    int documentLookups = 0;
    int publishedLookups = 0;

    QCoro::Task<std::optional<QString>> publishedDocumentAddress(FrontApplication) override {
        ++publishedLookups;
        std::optional<QString> answer = publishedAddress; // a copy: co_return moves from what it is given
        co_return answer;
    }

    SourceLookupResult browserPageAddress(const FrontApplication&, const QString& sourceType, Pasteboard&) override {
        browserTypesAsked.append(sourceType);
        return browserResult;
    }
    SourceLookupResult documentPath(const FrontApplication&) override {
        ++documentLookups;
        return documentResult;
    }

    static SourceLookupResult found(const QString& value) { return {SourceLookupResult::Status::found, value, {}}; }
    // The text goes in the third field and the value stays empty, the reverse of found().
    static SourceLookupResult failed(const QString& error) { return {SourceLookupResult::Status::failed, {}, error}; }
};
