#include "onboarding/ClearVideoPlayer.h"

#include <QFile>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

QString ClearVideoPlayer::resourcePath(const QString& resource) {
    return QStringLiteral(":/resources/videos/%1.mp4").arg(resource);
}

void ClearVideoPlayer::chooseMediaBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

namespace {
// The latest frame, fitted without distortion, inside rounded corners, on nothing.
class FrameView final : public QWidget {
public:
    static constexpr double cornerRadius = 12;
    explicit FrameView(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAccessibleName(QStringLiteral("Setup video frame"));
    }
    void show(const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        m_frame = frame.toImage();
        update();
    }
    const QImage& frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_frame.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, cornerRadius, cornerRadius);
        p.setClipPath(clip);
        p.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
};

QPushButton* controlButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFlat(true);
    button->setFixedSize(28, 22);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; background: transparent; }"
                                         "QPushButton:focus { border: 1px solid white; border-radius: 4px; }"));
    return button;
}
} // namespace

ClearVideoPlayer::ClearVideoPlayer(const QString& resource, bool playing, QWidget* parent)
    : QWidget(parent), m_playing(playing) {
    setAccessibleName(QStringLiteral("Setup video"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString path = resourcePath(resource);
    if (!QFile::exists(path))
        return;           // no clip: an empty, clear view
    chooseMediaBackend(); // in case nothing chose one yet: the default one crashes without its plugins
    auto* view = new FrameView(this);
    m_video = view;
    layout->addWidget(m_video, 1);

    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    connect(m_sink, &QVideoSink::videoFrameChanged, view, [view](const QVideoFrame& frame) { view->show(frame); });
    m_player->setVideoOutput(m_sink);
    m_player->setSource(QUrl(QStringLiteral("qrc") + path));
    // At its end the clip starts again from the beginning, as long as the caller wants it playing.
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            m_player->setPosition(0);
            m_player->play();
        }
    });

    m_controls = new QWidget(this);
    m_controls->setAccessibleName(QStringLiteral("Video controls"));
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    m_playPause = controlButton(QStringLiteral("▶"), QStringLiteral("Play"), m_controls);
    auto* back = controlButton(QStringLiteral("◀︎|"), QStringLiteral("Back one frame"), m_controls);
    auto* forward = controlButton(QStringLiteral("|▶︎"), QStringLiteral("Forward one frame"), m_controls);
    m_position = new QSlider(Qt::Horizontal, m_controls);
    m_position->setAccessibleName(QStringLiteral("Position"));
    auto* fullScreen = controlButton(QStringLiteral("⤢"), QStringLiteral("Full screen"), m_controls);
    row->addWidget(m_playPause);
    row->addWidget(back);
    row->addWidget(forward);
    row->addWidget(m_position, 1);
    row->addWidget(fullScreen);
    layout->addWidget(m_controls);

    connect(m_playPause, &QPushButton::clicked, this, [this] {
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else
            m_player->play();
    });
    const auto step = [this](int frames) {
        m_player->pause();
        m_player->setPosition(std::clamp<qint64>(m_player->position() + frames * 1000 / framesPerSecond, 0,
                                                 std::max<qint64>(m_player->duration(), 0)));
    };
    connect(back, &QPushButton::clicked, this, [step] { step(-1); });
    connect(forward, &QPushButton::clicked, this, [step] { step(1); });
    connect(m_position, &QSlider::sliderMoved, m_player, &QMediaPlayer::setPosition);
    connect(fullScreen, &QPushButton::clicked, this, [this] {
        // The frame view leaves the page for a full-screen window of its own and comes back.
        if (m_video->isWindow()) {
            m_video->setWindowFlags(Qt::Widget);
            static_cast<QVBoxLayout*>(this->layout())->insertWidget(0, m_video, 1);
            m_video->show();
        } else {
            m_video->setParent(nullptr);
            m_video->setWindowFlags(Qt::Window);
            m_video->showFullScreen();
        }
    });
    connect(m_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 duration) { m_position->setRange(0, int(duration)); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (!m_position->isSliderDown())
            m_position->setValue(int(position));
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &ClearVideoPlayer::refreshControls);
    refreshControls();
    applyPlaying();
}

void ClearVideoPlayer::setPlaying(bool playing) {
    m_playing = playing;
    applyPlaying();
}

void ClearVideoPlayer::applyPlaying() {
    if (!m_player)
        return;
    if (m_playing)
        m_player->play();
    else
        m_player->pause();
}

void ClearVideoPlayer::refreshControls() {
    const bool running = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_playPause->setText(running ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    m_playPause->setAccessibleName(running ? QStringLiteral("Pause") : QStringLiteral("Play"));
}
