#pragma once

#include <QString>
#include <QWidget>

#include <chrono>

class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoSink;

// A looping video from the application's resources on a clear background, with a small control row of
// its own (play/pause, a frame back or forward, position, full screen). The caller steers playback only
// through `playing`; the control row works on the player directly and does not change it.
// The frames are painted by a widget of ours from a video sink, not shown in a QVideoWidget: that one
// is a native window on X11, which nothing can be drawn over and whose background cannot be clear.
class ClearVideoPlayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int framesPerSecond = 15; // of our clips; one frame step

    // The resource's path among the application's resources: ":/resources/videos/<name>.mp4".
    static QString resourcePath(const QString& resource);
    // Qt's multimedia back end is chosen once per process, at the first media object: the FFmpeg one knows
    // a clip's length when it loads and needs no further packages. Call before any media object exists.
    static void chooseMediaBackend();

    ClearVideoPlayer(const QString& resource, bool playing, QWidget* parent = nullptr);

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    // Null when the resource is missing: the view then stays empty and clear.
    QMediaPlayer* player() const { return m_player; }
    // The view the frames are painted in; null without a clip.
    QWidget* videoWidget() const { return m_video; }
    QVideoSink* videoSink() const { return m_sink; }
    QWidget* controls() const { return m_controls; }
    QPushButton* playPauseButton() const { return m_playPause; }

private:
    void applyPlaying();
    void refreshControls();

    bool m_playing;
    QMediaPlayer* m_player = nullptr;
    QWidget* m_video = nullptr;
    QVideoSink* m_sink = nullptr;
    QWidget* m_controls = nullptr;
    QPushButton* m_playPause = nullptr;
    QSlider* m_position = nullptr;
};
