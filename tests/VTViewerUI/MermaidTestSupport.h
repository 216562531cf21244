#pragma once

#include "VTViewerUI/MermaidWebViewManager.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace mermaidtest {

// The web engine wants shared GL contexts set before the application object exists.
struct ShareContexts {
    ShareContexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }
};
inline ShareContexts shareContexts;

inline constexpr std::chrono::seconds engineTimeout{60};

// Shared with the callback, which may outlive a wait that timed out.
template <typename T> struct Slot {
    bool done = false;
    T value{};
};

inline QVariant evaluate(QWebEnginePage* page, const QString& script) {
    auto slot = std::make_shared<Slot<QVariant>>();
    page->runJavaScript(script, [slot](const QVariant& v) {
        slot->value = v;
        slot->done = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return slot->done; }, engineTimeout)) << script.toStdString();
    return slot->value;
}

inline QVariant evaluate(const QString& script) {
    return evaluate(MermaidWebViewManager::shared().webView()->page(), script);
}

inline std::optional<MermaidWebViewManager::RenderResult> render(const QString& code) {
    auto slot = std::make_shared<Slot<std::optional<MermaidWebViewManager::RenderResult>>>();
    MermaidWebViewManager::shared().renderDiagram(code, [slot](const auto& r) {
        slot->value = r;
        slot->done = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return slot->done; }, engineTimeout)) << code.toStdString();
    return slot->value;
}

inline bool waitUntilReady() {
    return testsupport::waitUntil([] { return MermaidWebViewManager::shared().isInitialized(); }, engineTimeout);
}

} // namespace mermaidtest
