#pragma once

#include "platform/FrontWindow.h"
#include "platform/MenuProbe.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DocumentReader;
class KeySynth;
class Pasteboard;
class PasteBack;
class SelectionClicks;
class SourceCapture;
class SourceLookup;

// What the user is looking at in the front application, gathered for every request: the
// application and window title, the selection (copied by the application itself), and the page,
// document or note behind it. Also pastes answers back. Main thread only.
class Focus {
public:
    // The parts Focus works through; each left null is the process's shared one.
    struct Services {
        Pasteboard* pasteboard = nullptr;
        FrontWindow* frontWindow = nullptr;
        MenuProbe* menuProbe = nullptr;
        SourceLookup* sourceLookup = nullptr;
        KeySynth* keySynth = nullptr;
        DocumentReader* documents = nullptr;
        SelectionClicks* clicks = nullptr;
    };

    static constexpr std::chrono::milliseconds copyPollInterval{50};
    static constexpr std::chrono::milliseconds defaultCopyWaitLimit{2000};
    static constexpr std::chrono::seconds webPageLimit{30};
    static constexpr std::chrono::seconds pdfLimit{120};
    static constexpr std::chrono::seconds fileLimit{60};
    static constexpr std::chrono::milliseconds activationLimit{1500};
    static constexpr std::chrono::milliseconds activationPollInterval{25};
    static constexpr int imageFitSize = 800;

    Focus();
    explicit Focus(Services services);
    ~Focus();
    Focus(const Focus&) = delete;
    Focus& operator=(const Focus&) = delete;

    // How long the front application has to copy after the keystroke; tests under load lengthen it.
    std::chrono::milliseconds copyWaitLimit = defaultCopyWaitLimit;
    std::optional<QString> focusedAppName;
    std::optional<QString> focusedWindowTitle;
    std::optional<QString> selectedText;
    std::optional<QString> selectedImage; // Base64 PNG
    std::optional<QString> context;
    std::optional<QString> source;
    std::optional<FrontApplication> application;
    bool busy = false;
    // Selection captures begun so far (lets a waiter tell that one has begun and ended).
    quint64 capturesBegun() const { return *m_generation; }
    int clipboardChangeCount = 0;
    std::optional<QString> lastClipboardText;
    // Application name to the lookup that finds its page (the clipboard type a browser names
    // its source page under) or its document (the process's command line).
    const QMap<QString, QString> browserScriptCommands;
    const QMap<QString, QString> appFilePathScriptCommands;
    static const QStringList paywallPhrases;

    // Keeps the text the pasteboard held (read off the GUI thread) and clears it for the copy.
    QCoro::Task<> prepareClipboard();
    void captureFrontmostWindow();
    // The application in front now, without capturing anything of it.
    std::optional<FrontApplication> frontmostApplication();
    // Notes the pasteboard's change count and sends the copy keystroke to the front application.
    bool postCopyKeystroke();
    QCoro::Task<> captureSelection();
    QCoro::Task<> readPasteboardSelection();
    // The selection's text: HTML or RTF converted to Markdown on the thread pool.
    QCoro::Task<std::optional<QString>> readPasteboardText();
    QCoro::Task<std::optional<QImage>> readPasteboardImage(Pasteboard& pasteboard);
    QCoro::Task<std::optional<QImage>> imageFromPasteboardHTML();
    std::optional<QString> readFocusedWindowTitle();
    static QString cleanWindowTitle(const QString& title, const QString& appName);
    QCoro::Task<> captureSource();
    QCoro::Task<> readURLContent(QString address);
    QCoro::Task<> readDocument(QString path);

    // Puts the answer on the pasteboard and pastes it into the captured window; true only when
    // the paste keystroke went to that window once it was back in front.
    QCoro::Task<bool> pasteAnswer(QString markdown);
    // The same into `target`, the window a request was captured from, whichever came since.
    QCoro::Task<bool> pasteAnswer(QString markdown, std::optional<FrontApplication> target);
    // As pasteAnswer, and true only when the window pasted into also takes text where its focus is
    // (its "Paste" item, as isMenuItemEnabled reads it), asked while it is still in front: before
    // a later answer's paste brings its own window forward.
    QCoro::Task<bool> pasteAnswerWhereTaken(QString markdown, std::optional<FrontApplication> target);
    // "Copy" and "Paste" are found by their standard accelerators, which do not change with the
    // desktop's language; any other title by itself. An item that cannot be found or read counts
    // as enabled (the application may well offer it); no front application gives false. `of`
    // names the application to ask (a paste's target); without it, the one in front now.
    QCoro::Task<bool> isMenuItemEnabled(QString title, std::optional<FrontApplication> of = std::nullopt);
    static std::optional<MenuElement> findMenuItem(const QString& title, const MenuElement& element);

private:
    // Identifies one capture; only the newest writes the captured fields and clears `busy`, and
    // none touches a Focus that is gone.
    struct Generation {
        std::weak_ptr<quint64> counter;
        quint64 value = 0;
        bool current() const {
            auto c = counter.lock();
            return c && *c == value;
        }
    };
    Generation currentGeneration() const { return {m_generation, *m_generation}; }
    static std::function<bool()> wanted(Generation generation) {
        return [generation] { return generation.current(); };
    }

    QCoro::Task<> readPasteboardSelection(Generation generation);
    QCoro::Task<> captureSource(Generation generation);
    QCoro::Task<> readURLContent(QString address, Generation generation);
    QCoro::Task<> readDocument(QString path, Generation generation);
    QCoro::Task<> readBrowserSourceFromCopy(Generation generation);

    Services m_services;
    std::unique_ptr<SourceCapture> m_sources;
    std::unique_ptr<PasteBack> m_pasteBack;
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
    // Answers go in one at a time, in the order they came: a second one would take the pasteboard
    // or the front window from the first while that is pasted.
    QCoro::Task<bool> pasteInTurn(QString markdown, std::optional<FrontApplication> target, bool askTarget);
    struct PasteTurns {
        quint64 next = 0;
        quint64 serving = 0;
    };
    std::shared_ptr<PasteTurns> m_pasteTurns = std::make_shared<PasteTurns>();
};
