/*
 * Feeds bytes into the write end of a ConsoleCapture's pipe and compares the text it has
 * collected. The table test reads after each write by direct call, so a UTF-8 character can be cut
 * at a chosen read boundary, while the last test leaves the reading to the event loop.
 */
#include "shell/ConsoleCapture.h"

#include "RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
// Writes each piece into the pipe and lets the capture read it before the next one.
QString capture(const std::vector<QByteArray>& pieces) {
    ConsoleCapture console;
    for (const QByteArray& piece : pieces) {
        EXPECT_EQ(::write(console.writeDescriptor(), piece.constData(), piece.size()), piece.size());
        console.handleDataAvailable();
        QCoreApplication::processEvents();
    }
    return console.logs();
}
} // namespace

TEST(ConsoleCapture, KeepsCharactersSplitBetweenReadsAndDropsInvalidChunks) {
    const QByteArray emoji = "\xE2\x9C\x85";    // ✅
    const QByteArray wave = "\xF0\x9F\x91\x8B"; // 👋
    // Unfinished bytes at the end of a read wait for the next one, but invalid bytes cost their
    // whole read: "a\xFF\xFE" then "b" leaves "b", whereas "x\xC3" then "y" loses only the lead
    // byte.
    const struct {
        const char* name;
        std::vector<QByteArray> pieces;
        QString logs;
    } cases[] = {
        {"whole lines", {"one\n", "two\n"}, "one\ntwo\n"},
        {"two-byte split", {"caf\xC3", "\xA9!"}, QString::fromUtf8("café!")},
        {"three-byte split twice", {emoji.left(1), emoji.mid(1, 1), emoji.mid(2) + " ok"}, QString::fromUtf8("✅ ok")},
        {"four-byte split", {"hi " + wave.left(3), wave.mid(3)}, QString::fromUtf8("hi 👋")},
        {"invalid chunk dropped, next kept", {"a\xFF\xFE", "b"}, "b"},
        {"lead byte never continued", {"x\xC3", "y"}, "xy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture(c.pieces), c.logs) << c.name;
}

TEST(ConsoleCapture, ReadsWhenThePipeHasData) {
    ConsoleCapture console;
    const QByteArray text = "✅ ready\n";
    ASSERT_EQ(::write(console.writeDescriptor(), text.constData(), text.size()), text.size());
    EXPECT_TRUE(testsupport::waitUntil([&] { return console.logs() == QString::fromUtf8(text); }));
}
