#include "VTViewerUI/MermaidWebViewManager.h"
#include "VTViewerUI/VTViewerBundle.h"

#include "ConsoleCapture.h"
#include "MermaidTestSupport.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using Kind = MermaidWebViewManager::RenderResult::Kind;

static void unregisterViewerResources() {
    Q_CLEANUP_RESOURCE(vtviewer_bundle);
}

namespace {

// The bundle and the manager are found and made once per process; these tests each need to be
// first (ctest runs every test in a process of its own).
bool claimFirstUse() {
    static bool used = false;
    const bool first = !used;
    used = true;
    return first;
}

TEST(VTViewerBundleLookup, FirstCandidateHoldingTheBundleWins) {
    QTemporaryDir app, code, none;
    QDir(app.path()).mkdir(VTViewerBundle::bundleName);
    QDir(code.path()).mkdir(VTViewerBundle::bundleName);
    const QString missing = none.filePath("does-not-exist");

    auto found = VTViewerBundle::find({app.path(), code.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path(), QDir(app.path()).filePath(VTViewerBundle::bundleName));
    found = VTViewerBundle::find({missing, none.path(), code.path()});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path(), QDir(code.path()).filePath(VTViewerBundle::bundleName));
    EXPECT_FALSE(VTViewerBundle::find({missing, none.path()}));
    EXPECT_FALSE(found->url("mermaid", "html"));
}

TEST(VTViewerBundleLookup, TheCompiledInBundleHoldsThePageAndIsFoundOnce) {
    const VTViewerBundle* seen[2] = {nullptr, nullptr};
    std::unique_ptr<QThread> a(QThread::create([&] { seen[0] = &*VTViewerBundle::module(); }));
    std::unique_ptr<QThread> b(QThread::create([&] { seen[1] = &*VTViewerBundle::module(); }));
    a->start();
    b->start();
    a->wait();
    b->wait();
    ASSERT_TRUE(VTViewerBundle::module());
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &*VTViewerBundle::module());
    for (const char* name : {"mermaid.html", "mermaid-page.js", "mermaid.min.js", "mermaid.LICENSE"})
        EXPECT_TRUE(QFileInfo(QDir(VTViewerBundle::module()->path()).filePath(name)).isFile()) << name;
    EXPECT_TRUE(VTViewerBundle::module()->url("mermaid", "html"));
}

TEST(MermaidSetup, WithoutThePageRendersFailInsteadOfWaitingForever) {
    if (!claimFirstUse())
        GTEST_SKIP() << "needs a process of its own (as ctest runs it)";
    QTemporaryDir resources;
    QDir(resources.path()).mkdir(VTViewerBundle::bundleName); // a bundle without mermaid.html
    AppPaths::overrideResourcesRoot(resources.path());
    testsupport::ConsoleCapture console;
    const auto result = mermaidtest::render("flowchart TD\n  A --> B");
    AppPaths::resetOverrides();
    EXPECT_EQ(console.lines(), QStringList{"Failed to find mermaid.html in bundle"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::error);
    EXPECT_EQ(result->message, QStringLiteral("Failed to find mermaid.html in bundle"));
    EXPECT_FALSE(MermaidWebViewManager::shared().isInitialized());
}

TEST(MermaidSetup, ABundleOnDiskRendersLikeTheCompiledInOne) {
    if (!claimFirstUse())
        GTEST_SKIP() << "needs a process of its own (as ctest runs it)";
    QTemporaryDir resources;
    const QDir shipped(QStringLiteral(":/") + VTViewerBundle::bundleName);
    QDir(resources.path()).mkdir(VTViewerBundle::bundleName);
    const QDir onDisk(QDir(resources.path()).filePath(VTViewerBundle::bundleName));
    for (const QString& name : shipped.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(shipped.filePath(name), onDisk.filePath(name))) << name.toStdString();
    AppPaths::overrideResourcesRoot(resources.path());
    const auto result = mermaidtest::render("flowchart TD\n  A --> B");
    AppPaths::resetOverrides();
    EXPECT_EQ(VTViewerBundle::module()->path(), onDisk.path());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::success) << result->message.toStdString();
}

TEST(MermaidSetup, WithoutTheBundleRendersFailInsteadOfStopping) {
    if (!claimFirstUse())
        GTEST_SKIP() << "needs a process of its own (as ctest runs it)";
    unregisterViewerResources(); // as if the bundle had not shipped
    testsupport::ConsoleCapture console;
    const auto result = mermaidtest::render("flowchart TD\n  A --> B");
    EXPECT_EQ(console.lines(), QStringList{"unable to find bundle named VTViewer_VTViewerUI"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::error);
    EXPECT_EQ(result->message, QStringLiteral("unable to find bundle named VTViewer_VTViewerUI"));
}

} // namespace
