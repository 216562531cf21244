// The hotkey step's setup video, played by the FFmpeg back end into a QVideoWidget on the real X display.
#include "OnboardingPageFixture.h"

#include <QVideoSink>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace onboardingtest;
using testsupport::waitUntil;

namespace {

class OnboardingVideo : public OnboardingPage {};

TEST_F(OnboardingVideo, TheSetupVideoLoopsPausesWithTheStepAndResumes) {
    open();
    ShortcutSetupStepView* hotkey = page()->shortcutStep();
    QMediaPlayer* player = hotkey->video()->player();
    ASSERT_TRUE(player);
    nav()->moveTo(OnboardingStep::hotkeySetup);
    ASSERT_TRUE(waitUntil(
        [&] {
            return player->mediaStatus() == QMediaPlayer::LoadedMedia ||
                   player->mediaStatus() == QMediaPlayer::BufferedMedia;
        },
        10s))
        << player->errorString().toStdString();
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(hotkey->playButton()->isVisible());
    screenshot(QStringLiteral("3-hotkey"));

    QTest::mouseClick(hotkey->playButton(), Qt::LeftButton);
    EXPECT_TRUE(hotkey->isPlaying());
    EXPECT_FALSE(hotkey->playButton()->isVisible());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    // The three-second clip comes round again.
    ASSERT_TRUE(waitUntil([&] { return player->position() > 2000; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return player->position() < 1500; }, 30s));
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    screenshot(QStringLiteral("3-hotkey-playing"));

    // The player's own pause leaves the step's state alone.
    QTest::mouseClick(hotkey->video()->playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    EXPECT_TRUE(hotkey->isPlaying());
    EXPECT_FALSE(hotkey->playButton()->isVisible());
    QTest::mouseClick(hotkey->video()->playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);

    // Leaving the step pauses on the current frame; coming back shows the play button over it.
    // Left in the clip's middle second, so that the checks below have room on both sides.
    ASSERT_TRUE(waitUntil([&] { return player->position() >= 1000 && player->position() <= 2000; }, 30s));
    back();
    EXPECT_FALSE(hotkey->isPlaying());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    const qint64 pausedAt = player->position();
    // Held still while another player of the clip, started now, plays 400 ms of it: a loaded
    // machine slows both alike.
    QMediaPlayer reference;
    QVideoSink frames;
    reference.setVideoOutput(&frames);
    reference.setSource(player->source());
    reference.play();
    ASSERT_TRUE(waitUntil([&] { return reference.position() >= 400; }, 30s)) << reference.errorString().toStdString();
    EXPECT_EQ(player->position(), pausedAt);
    nav()->moveTo(OnboardingStep::hotkeySetup);
    EXPECT_TRUE(hotkey->playButton()->isVisible());
    // Resumed where it stopped, not from the start: past the paused frame before a player of the
    // clip, started from the start at the same moment, has come as far as that frame.
    QMediaPlayer pace;
    QVideoSink paceFrames;
    pace.setVideoOutput(&paceFrames);
    pace.setSource(player->source());
    QTest::mouseClick(hotkey->playButton(), Qt::LeftButton);
    pace.play();
    ASSERT_TRUE(waitUntil([&] { return player->position() > pausedAt || pace.position() >= pausedAt; }, 30s))
        << pace.errorString().toStdString();
    EXPECT_GT(player->position(), pausedAt);
    EXPECT_LT(pace.position(), pausedAt) << "resumed where it stopped, not from the start";
}

TEST_F(OnboardingVideo, WithoutTheClipTheFrameStaysEmptyAndThePlayButtonStillWorks) {
    videoResource = QStringLiteral("NoSuchClip");
    open();
    ShortcutSetupStepView* hotkey = page()->shortcutStep();
    EXPECT_EQ(hotkey->video()->player(), nullptr);
    EXPECT_EQ(hotkey->video()->videoWidget(), nullptr);
    nav()->moveTo(OnboardingStep::hotkeySetup);
    QTest::mouseClick(hotkey->playButton(), Qt::LeftButton);
    EXPECT_TRUE(hotkey->isPlaying());
    EXPECT_FALSE(hotkey->playButton()->isVisible());
    nav()->advance();
    EXPECT_FALSE(hotkey->isPlaying());
    nav()->moveTo(OnboardingStep::hotkeySetup);
    QTest::mouseClick(hotkey->keyboardSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(opener.opened, QStringList{"x-apple.systempreferences:com.apple.preference.keyboard"});
}

} // namespace
