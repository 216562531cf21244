#include <Sparvel/SparkleViewModel.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Sparvel::SparkleViewModel;
using State = SparkleViewModel::AnimationState;

namespace {

constexpr State allStates[] = {State::inactive, State::listening, State::processing};

} // namespace

TEST(SparkleViewModel, SharedInstanceStartsInactiveWithoutCallbackOnTheMainThread) {
    // Made on a worker thread first, it must still belong to the main thread.
    SparkleViewModel* fromWorker = nullptr;
    std::thread([&] { fromWorker = &SparkleViewModel::shared(); }).join();
    SparkleViewModel& shared = SparkleViewModel::shared();
    EXPECT_EQ(fromWorker, &shared);
    EXPECT_EQ(shared.thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(shared.currentState(), State::inactive);
    EXPECT_FALSE(shared.currentStateChanged());

    SparkleViewModel fresh;
    EXPECT_EQ(fresh.currentState(), State::inactive);
    EXPECT_FALSE(fresh.currentStateChanged());
}

TEST(SparkleViewModel, EveryAssignmentPublishesEvenOfTheSameState) {
    for (State from : allStates) {
        for (State to : allStates) {
            SparkleViewModel model;
            model.setCurrentState(from);
            std::vector<State> called;
            model.setCurrentStateChanged([&](State state) { called.push_back(state); });
            QSignalSpy observed(&model, &SparkleViewModel::currentStateObserved);

            model.setCurrentState(to);

            SCOPED_TRACE(testing::Message() << int(from) << " -> " << int(to));
            EXPECT_EQ(model.currentState(), to);
            EXPECT_EQ(called, std::vector<State>{to});
            ASSERT_EQ(observed.count(), 1);
            EXPECT_EQ(observed.at(0).at(0).value<State>(), to);
        }
    }
}

TEST(SparkleViewModel, CallbackSeesTheStoredStateAndRepeatsForRepeatedAssignments) {
    SparkleViewModel model;
    std::vector<State> seen;
    model.setCurrentStateChanged([&](State state) {
        EXPECT_EQ(model.currentState(), state);
        seen.push_back(state);
    });
    model.setCurrentState(State::listening);
    model.setCurrentState(State::listening);
    model.setCurrentState(State::processing);
    model.setCurrentState(State::inactive);
    EXPECT_EQ(seen, (std::vector<State>{State::listening, State::listening, State::processing, State::inactive}));
}

TEST(SparkleViewModel, WithoutCallbackOnlyObserversHear) {
    SparkleViewModel model;
    QSignalSpy observed(&model, &SparkleViewModel::currentStateObserved);
    model.setCurrentState(State::processing);
    EXPECT_EQ(observed.count(), 1);
    EXPECT_EQ(model.currentState(), State::processing);
}

TEST(SparkleViewModel, ReplacingTheCallbackPublishesAndSilencesTheOldOne) {
    SparkleViewModel model;
    int first = 0;
    int second = 0;
    model.setCurrentStateChanged([&](State) { ++first; });
    QSignalSpy replaced(&model, &SparkleViewModel::currentStateChangedObserved);
    model.setCurrentStateChanged([&](State) { ++second; });
    model.setCurrentState(State::listening);
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(SparkleViewModel, CallbackRunsOnTheAssigningThreadAndObserversOnTheirOwn) {
    SparkleViewModel model;
    std::thread::id callbackThread;
    model.setCurrentStateChanged([&](State) { callbackThread = std::this_thread::get_id(); });
    QThread* observerThread = nullptr;
    State observedState = State::inactive;
    QObject receiver;
    QObject::connect(&model, &SparkleViewModel::currentStateObserved, &receiver, [&](State state) {
        observerThread = QThread::currentThread();
        observedState = state;
    });

    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        model.setCurrentState(State::listening);
    });
    worker.join();
    EXPECT_EQ(callbackThread, workerId);
    EXPECT_EQ(model.currentState(), State::listening);

    QCoreApplication::processEvents();
    EXPECT_EQ(observerThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(observedState, State::listening);
}
