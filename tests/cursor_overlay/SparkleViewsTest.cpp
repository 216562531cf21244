#include "ListeningSparkleView.h"
#include "ProcessingSparkleView.h"
#include "SparkleGroup.h"
#include "SparkleShape.h"
#include "TestPaths.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

using Sparvel::ListeningSparkleView;
using Sparvel::ProcessingSparkleView;
using Sparvel::SparkleGroup;
using Sparvel::SparkleViewModel;
using State = SparkleViewModel::AnimationState;

namespace {

constexpr int zoom = 8;
const QColor violet(0xB9, 0x32, 0xF5);
const QColor teal(0x00, 0x80, 0x80);
const QColor grey(0x79, 0x79, 0x79);

QImage render(QWidget& widget, int scale = zoom) {
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(scale, scale);
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A pixel of the zoomed image at a point given in widget coordinates.
QColor sample(const QImage& image, QPointF point) {
    return image.pixelColor(int(point.x() * zoom), int(point.y() * zoom));
}

void expectColour(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
    EXPECT_GT(actual.alpha(), 240);
}

void saveScreenshot(const QImage& image, const QString& name) {
    const QDir dir(testsupport::buildPath(SPARVEL_SCREENSHOT_DIR));
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(image.save(dir.filePath(name + QStringLiteral(".png"))));
}

bool fullyTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

// The group as the overlay window hosts it: 20 x 20, star frame (1, 1, 18, 18), centre (10, 10), tips 9 out.
struct ShownGroup {
    SparkleViewModel model;
    SparkleGroup group{model};
    ShownGroup(QSize size = QSize(20, 20)) {
        group.resize(size);
        group.show();
    }
    template <typename View> View* content() { return qobject_cast<View*>(group.content()); }
    // Holds the running animation at a moment of its cycle.
    template <typename View> View* at(State state, int ms) {
        model.setCurrentState(state);
        View* view = content<View>();
        if (view) {
            view->animation()->pause();
            view->animation()->setCurrentTime(ms);
        }
        return view;
    }
};

// A point on the star's outline, s points along it from the top tip.
QPointF alongOutline(double s) {
    const QPainterPath star = Sparvel::SparkleShape().path(QRectF(1, 1, 18, 18));
    return star.pointAtPercent(star.percentAtLength(s));
}

} // namespace

TEST(ListeningSparkleView, PulsesFromVioletAtFullSizeToTealAtOnePointTwo) {
    ShownGroup shown;
    const QPointF centre(10, 10);
    const QPointF pastTheTip(10, 0.6); // outside the star at scale 1, inside it at 1.2
    struct Case {
        int ms;
        QColor colour;
        bool grown;
    };
    const QColor halfway((violet.red() + teal.red()) / 2, (violet.green() + teal.green()) / 2,
                         (violet.blue() + teal.blue()) / 2);
    const Case cases[] = {
        {0, violet, false}, {400, halfway, false}, {800, teal, true}, {1200, halfway, false}, {1600, violet, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        auto* view = shown.at<ListeningSparkleView>(State::listening, c.ms);
        ASSERT_NE(view, nullptr);
        const QImage image = render(shown.group);
        expectColour(sample(image, centre), c.colour);
        if (c.grown) {
            EXPECT_GT(sample(image, pastTheTip).alpha(), 200);
        } else if (c.ms == 0 || c.ms == 1600) {
            EXPECT_EQ(sample(image, pastTheTip).alpha(), 0);
        }
    }
}

TEST(ListeningSparkleView, AnimatesOnlyWhileShown) {
    ListeningSparkleView view;
    view.resize(18, 18);
    EXPECT_EQ(view.animation()->state(), QAbstractAnimation::Stopped);
    view.show();
    EXPECT_EQ(view.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(view.animation()->loopCount(), -1);
    view.hide();
    EXPECT_EQ(view.animation()->state(), QAbstractAnimation::Stopped);
}

TEST(ProcessingSparkleView, DashesRunAlongTheStarInTwoColours) {
    ShownGroup shown;
    struct Case {
        int ms;
        double along;
        QColor colour; // invalid: nothing drawn there
    };
    // Along the outline, modulo 18: phase 0 draws violet on [0, 6) and grey on [9, 15); phase -40 (2 s)
    // violet on [4, 10) and grey on [13, 19); phase -60 (3 s) violet on [6, 12) and grey on [15, 21).
    const Case cases[] = {{0, 3, violet},      {0, 12, grey},     {0, 7.5, QColor()},
                          {2000, 2, QColor()}, {2000, 7, violet}, {2000, 16, grey},
                          {3000, 9, violet},   {3000, 19, grey},  {3000, 4, QColor()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.along << " along");
        auto* view = shown.at<ProcessingSparkleView>(State::processing, c.ms);
        ASSERT_NE(view, nullptr);
        const QImage image = render(shown.group);
        const QColor pixel = sample(image, alongOutline(c.along));
        if (c.colour.isValid())
            expectColour(pixel, c.colour);
        else
            EXPECT_EQ(pixel.alpha(), 0);
    }
    auto* view = shown.content<ProcessingSparkleView>();
    EXPECT_EQ(view->tealColor(), violet);
    EXPECT_EQ(view->purpleColor(), grey);
    view->animation()->setCurrentTime(4000 - 1);
    EXPECT_NEAR(view->phase(), -80, 0.1);
}

TEST(SparkleViews, ScreenshotsOfAnimationPhases) {
    ShownGroup shown;
    for (int ms : {0, 200, 400, 600, 800}) {
        ASSERT_NE(shown.at<ListeningSparkleView>(State::listening, ms), nullptr);
        const QImage image = render(shown.group);
        EXPECT_GT(sample(image, QPointF(10, 10)).alpha(), 240);
        saveScreenshot(image, QStringLiteral("listening-%1ms").arg(ms, 4, 10, QLatin1Char('0')));
    }
    for (int ms : {0, 1000, 2000, 3000}) {
        ASSERT_NE(shown.at<ProcessingSparkleView>(State::processing, ms), nullptr);
        const QImage image = render(shown.group);
        EXPECT_EQ(sample(image, QPointF(10, 10)).alpha(), 0); // outlines only
        saveScreenshot(image, QStringLiteral("processing-%1ms").arg(ms, 4, 10, QLatin1Char('0')));
    }
}

TEST(SparkleGroup, EachStateChangeRestartsItsViewAndTheSameStateKeepsIt) {
    ShownGroup shown;
    EXPECT_EQ(shown.group.content(), nullptr);
    EXPECT_TRUE(fullyTransparent(render(shown.group)));

    QPointer<ListeningSparkleView> first = shown.at<ListeningSparkleView>(State::listening, 600);
    ASSERT_TRUE(first);
    const qreal progress = first->pulseProgress();
    EXPECT_GT(progress, 0.5);
    shown.model.setCurrentState(State::listening);
    EXPECT_EQ(shown.group.content(), first.data());
    EXPECT_EQ(first->pulseProgress(), progress);

    shown.model.setCurrentState(State::processing);
    EXPECT_TRUE(first.isNull());
    auto* processing = shown.content<ProcessingSparkleView>();
    ASSERT_NE(processing, nullptr);
    EXPECT_EQ(processing->phase(), 0);
    EXPECT_EQ(processing->animation()->state(), QAbstractAnimation::Running);

    shown.model.setCurrentState(State::listening);
    auto* again = shown.content<ListeningSparkleView>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pulseProgress(), 0);
    EXPECT_EQ(again->animation()->state(), QAbstractAnimation::Running);
    expectColour(sample(render(shown.group), QPointF(10, 10)), violet);

    shown.model.setCurrentState(State::inactive);
    EXPECT_EQ(shown.group.content(), nullptr);
    EXPECT_TRUE(fullyTransparent(render(shown.group)));
}

TEST(SparkleGroup, FrameIsEighteenSquareCentredInAnyGroup) {
    ShownGroup shown(QSize(40, 30));
    EXPECT_EQ(shown.group.sparkleFrame(), QRectF(11, 6, 18, 18));
    ASSERT_NE(shown.at<ListeningSparkleView>(State::listening, 0), nullptr);
    const QImage image = render(shown.group);
    expectColour(sample(image, QPointF(20, 15)), violet);
    EXPECT_GT(sample(image, QPointF(20, 6.5)).alpha(), 100); // top tip inside the frame
    EXPECT_EQ(sample(image, QPointF(20, 5.5)).alpha(), 0);   // nothing above it
    EXPECT_EQ(sample(image, QPointF(12, 7)).alpha(), 0);     // the frame's corners stay empty
}
