// Microphone selection over a scripted device table (failure statuses that PulseAudio cannot be
// made to give); the real server is exercised in the audio suite.
#include "VTSTT/MicrophoneManager.h"

#include "ConsoleCapture.h"
#include "FakeAudioInputControl.h"

#include <gtest/gtest.h>

namespace {

class MicrophoneManagerTest : public ::testing::Test {
protected:
    void SetUp() override { AudioInputControl::setShared(&control); }
    void TearDown() override { AudioInputControl::setShared(nullptr); }
    FakeAudioInputControl control;
    testsupport::ConsoleCapture console;
};

TEST_F(MicrophoneManagerTest, ExistingDefaultIsKeptEvenWithoutAName) {
    control.devices = {{7, std::nullopt, 4}};
    control.defaultDevice = 7;
    EXPECT_TRUE(MicrophoneManager::ensureDefaultInputDevice());
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("Default input device already set: Unknown")});
    EXPECT_TRUE(control.written.isEmpty());
}

TEST_F(MicrophoneManagerTest, FirstNamedInputIsTheFallbackAndOutputsAreNoCandidates) {
    control.devices = {{1, QStringLiteral("Speakers"), 0},
                       {2, std::nullopt, 4},
                       {3, QStringLiteral("USB Mic"), 4},
                       {4, QStringLiteral("Webcam"), 4}};
    EXPECT_TRUE(MicrophoneManager::ensureDefaultInputDevice());
    EXPECT_EQ(console.lines(),
              (QStringList{"No default input device found. Attempting to set one...", "Found input device: USB Mic",
                           "Found input device: Webcam", "Successfully set default input device to: USB Mic"}));
    EXPECT_EQ(control.written, QList<AudioDeviceID>{3});
}

TEST_F(MicrophoneManagerTest, FailuresAreLoggedWithTheirStatus) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioInputControl&)> setUp;
        QStringList lines;
    };
    const Case cases[] = {
        {"list size",
         [](FakeAudioInputControl& c) { c.listSizeStatus = 560947818; },
         {"Failed to get device list size: 560947818", "No input devices available"}},
        {"list",
         [](FakeAudioInputControl& c) { c.listStatus = -50; },
         {"Failed to get device list: -50", "No input devices available"}},
        {"no names",
         [](FakeAudioInputControl& c) {
             c.devices = {{5, std::nullopt, 4}};
         },
         {"No suitable input device found"}},
        {"write",
         [](FakeAudioInputControl& c) {
             c.devices = {{5, QStringLiteral("Internal Microphone"), 4}};
             c.setStatus = 1852797029;
         },
         {"Found input device: Internal Microphone", "Failed to set default input device: 1852797029"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control = FakeAudioInputControl();
        control.devices = {{9, QStringLiteral("Mic"), 4}};
        c.setUp(control);
        console.clear();
        EXPECT_FALSE(MicrophoneManager::ensureDefaultInputDevice());
        EXPECT_EQ(console.lines(), QStringList{"No default input device found. Attempting to set one..."} + c.lines);
    }
}

} // namespace
