/*
 * Checks the action core: error texts, permission and entitlement mapping, the action registry,
 * and the facade that runs actions by id. StubAction supplies actions with a chosen id and
 * permission list, and the registry tests put them in registries of their own, so the shared one
 * stays free of stubs. The last test goes through VTActions::shared() instead and drives the
 * returned coroutine tasks to their result or exception with testsupport::runTask.
 */
#include "VTActions/VTActions.h"

#include "Printers.h"
#include "RunTask.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// requiredEntitlements() and requiredEntitlementKeys() are not overridden here, so the entitlement
// test sees how the base class derives them from the permission list. The name is built from the
// id, and the logging test relies on that: id "a" gives "Stub a".
class StubAction : public VTActionProtocol {
public:
    StubAction(QString id, QList<VTPermissionType> permissions = {})
        : m_id(std::move(id)), m_permissions(std::move(permissions)) {}
    QString id() const override { return m_id; }
    QString name() const override { return QStringLiteral("Stub ") + m_id; }
    QString description() const override { return QStringLiteral("A stand-in."); }
    QList<VTPermissionType> requiredPermissions() const override { return m_permissions; }
    bool canExecute() const override { return true; }
    QCoro::Task<VTActionResult> execute(VTParameters parameters) override {
        co_return VTActionResult(true, m_id, parameters);
    }

private:
    QString m_id;
    QList<VTPermissionType> m_permissions;
};

TEST(VTActionError, Texts) {
    struct Case {
        VTActionError error;
        const char* text;
    };
    const Case cases[] = {
        {VTActionError::missingRequiredParameters({"firstName", "lastName"}),
         "Missing required parameters: firstName, lastName"},
        {VTActionError::missingRequiredParameters({}), "Missing required parameters: "},
        {VTActionError::permissionDenied(VTPermissionType::notifications), "Permission denied: notifications"},
        {VTActionError::executionFailed(QString()), "Action execution failed: "},
        {VTActionError::executionFailed(QStringLiteral(" x. ")), "Action execution failed:  x. "},
        {VTActionError::notSupported(), "This action is not supported on this device"},
    };
    // Both accessors must give the same text. An empty parameter list or reason leaves the prefix
    // with its trailing space, and a reason such as " x. " is passed on untrimmed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.text));
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(VTPermissionType, RawValues) {
    const QStringList names = {"contacts", "calendar", "reminders",     "photos", "microphone",
                               "camera",   "location", "notifications", "files"};
    // The position in the list is the expected numeric value, so "contacts" must be 0 and "files"
    // 8. Reordering the enum, or inserting a value in the middle, fails here.
    for (int i = 0; i < names.size(); ++i) {
        const auto permission = permissionType(names[i]);
        ASSERT_TRUE(permission) << names[i].toStdString();
        EXPECT_EQ(int(*permission), i);
        EXPECT_EQ(rawValue(*permission), names[i]);
    }
    // Lookup from text is exact: a capital letter, an empty string or, as in the entitlement check
    // below, a trailing space finds nothing.
    EXPECT_FALSE(permissionType(QStringLiteral("Contacts")));
    EXPECT_FALSE(permissionType(QString()));
    EXPECT_EQ(entitlement(QStringLiteral("com.apple.security.app-sandbox")), VTEntitlements::sandbox);
    EXPECT_EQ(rawValue(VTEntitlements::userSelectedFiles),
              QStringLiteral("com.apple.security.files.user-selected.read-write"));
    EXPECT_FALSE(entitlement(QStringLiteral("com.apple.security.app-sandbox ")));
}

TEST(VTActionProtocol, Entitlements) {
    using P = VTPermissionType;
    using E = VTEntitlements;
    struct Case {
        QList<P> permissions;
        QList<E> entitlements;
    };
    // The sandbox entitlement comes last in each expected list, even when no permission adds one
    // of its own, as with microphone and camera. Order and duplicates of the permissions carry
    // over, so photos twice gives E::photos twice.
    const Case cases[] = {
        {{P::microphone, P::camera}, {E::sandbox}},
        {{P::contacts}, {E::contacts, E::sandbox}},
        {{P::location, P::files}, {E::location, E::userSelectedFiles, E::sandbox}},
        {{P::photos, P::photos, P::calendar}, {E::photos, E::photos, E::calendar, E::sandbox}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StubAction(QStringLiteral("x"), c.permissions).requiredEntitlements(), c.entitlements);
    EXPECT_EQ(StubAction(QStringLiteral("x"), {P::contacts}).requiredEntitlementKeys(),
              QStringList({"com.apple.security.personal-information.addressbook", "com.apple.security.app-sandbox"}));
}

TEST(VTActionRegistry, ReplacesByIdAndFiltersByPermission) {
    VTActionRegistry registry;
    EXPECT_TRUE(registry.actions(VTPermissionType::contacts).isEmpty());
    EXPECT_EQ(registry.action(QStringLiteral("a")), nullptr);

    auto first = std::make_shared<StubAction>(QStringLiteral("a"), QList{VTPermissionType::files});
    auto second = std::make_shared<StubAction>(QStringLiteral("a"), QList{VTPermissionType::contacts});
    // Watches the first action without owning it, so the test can tell whether the registry still
    // holds it after the replacement.
    std::weak_ptr<StubAction> firstAlive = first;
    registry.registerAction(first);
    registry.registerAction(first);
    EXPECT_EQ(registry.allActions().size(), 1);
    registry.registerAction(second);
    // The test's own reference has to go first; otherwise the weak pointer would stay alive
    // whatever the registry did.
    first.reset();
    EXPECT_TRUE(firstAlive.expired()) << "the replaced action is released";
    EXPECT_EQ(registry.action(QStringLiteral("a")), second);
    EXPECT_EQ(registry.action(QStringLiteral("A")), nullptr);
    EXPECT_EQ(registry.allActions().size(), 1);

    registry.registerAction(
        std::make_shared<StubAction>(QStringLiteral("b"), QList{VTPermissionType::camera, VTPermissionType::contacts}));
    EXPECT_EQ(registry.allActions().size(), 2);
    // Matches the replacement under "a" and also "b", which lists contacts second, so the filter
    // looks at the whole permission list. No files match remains, because the only action that
    // asked for files was replaced.
    EXPECT_EQ(registry.actions(VTPermissionType::contacts).size(), 2);
    EXPECT_EQ(registry.actions(VTPermissionType::files).size(), 0);
}

TEST(VTActionRegistry, LogsEachRegistration) {
    // Static because a message handler is a plain function pointer: the lambda cannot capture, so
    // it can only reach variables with static storage.
    static std::mutex mutex;
    static QStringList logged;
    const auto previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            std::lock_guard lock(mutex);
            if (type == QtInfoMsg)
                logged.append(QString::fromUtf8(context.category) + QLatin1Char('|') + text);
        });
    // The rule must be in place before the registration, so that info messages of these categories
    // are let through to the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("com.vantiro.actions.*.info=true"));
    VTActionRegistry registry;
    registry.registerAction(std::make_shared<StubAction>(QStringLiteral("a")));
    // Handler and filter rules are process-wide, so both are put back before the result is checked
    // and later tests run.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(logged, QStringList{QStringLiteral("com.vantiro.actions.ActionRegistry|Registering action: Stub a")});
}

TEST(VTActionRegistry, OverlappingRegistrationsAreSafe) {
    VTActionRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < 500; ++i) {
                // 500 is a multiple of 50, so the id comes down to i % 50: with t = 3 and i = 120,
                // 1620 % 50 is 20. All eight threads therefore write the same ids, "0" to "49",
                // and keep replacing each other's actions while reading.
                registry.registerAction(std::make_shared<StubAction>(QString::number((t * 500 + i) % 50)));
                (void)registry.action(QString::number(i % 50));
                (void)registry.allActions();
            }
        });
    // Every writer must have finished before the final count, which is 50 because replacements add
    // no entries.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(registry.allActions().size(), 50);
}

TEST(VTActions, RegistersTheBuiltInActionsAndReportsUnknownIds) {
    VTActions& actions = VTActions::shared();
    EXPECT_EQ(&actions.registry, &VTActionRegistry::shared());
    ASSERT_TRUE(actions.action(QStringLiteral("add-note")));
    EXPECT_EQ(actions.action(QStringLiteral("add-note"))->name(), QStringLiteral("Add Note"));
    ASSERT_TRUE(actions.action(QStringLiteral("add-contact")));
    EXPECT_EQ(actions.action(QStringLiteral("add-contact"))->requiredPermissions(), QList{VTPermissionType::contacts});

    // Wrong case, a near miss and an empty id all fail the lookup, and the id is repeated in the
    // message exactly as given.
    for (const char* id : {"Add-Contact", "add-contacts", ""}) {
        try {
            testsupport::runTask(actions.execute(QString::fromLatin1(id), nlohmann::json::object()));
            ADD_FAILURE() << id;
        } catch (const VTActionError& e) {
            EXPECT_EQ(e.errorDescription(),
                      QStringLiteral("Action execution failed: Action not found: ") + QString::fromLatin1(id));
        }
    }
    // The action's own error, not the facade's.
    try {
        testsupport::runTask(actions.execute(QStringLiteral("add-note"), nlohmann::json::object()));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Action execution failed: Missing content parameter"));
    }
    // A known action without a view and an unknown id both give nullptr, and the completion
    // callback is not called.
    bool called = false;
    EXPECT_EQ(actions.view(QStringLiteral("add-contact"), nlohmann::json::object(),
                           [&](const VTParameters&) { called = true; }),
              nullptr);
    EXPECT_EQ(actions.view(QStringLiteral("nothing"), nlohmann::json::object(), {}), nullptr);
    EXPECT_FALSE(called);
}

} // namespace
