#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>

class DocumentReader;
class Pasteboard;

// The picker's three kinds of input, also its tabs, in this order.
enum class InputType { file, url, text };

// The input of the last reference that succeeded (not its converted text); memory only.
struct LastReferenceState {
    InputType inputType = InputType::text;
    QString content;
    std::optional<QString> fileName;
    std::optional<QUrl> fileURL;
    QDateTime timestamp;
};

// What the open-file dialog gave back: the chosen files, or the dialog's error.
struct FileSelection {
    QList<QUrl> urls;
    std::optional<QString> error;
};

// The time-out of a page or file conversion.
struct ReferenceTimedOut : std::runtime_error {
    ReferenceTimedOut() : std::runtime_error("The request timed out.") {}
};

// The reference picker's model: what the "VT Reference" window shows, the pasteboard rules, the
// conversions with their time limits and every error text. Made with new for each opening;
// showWindow() hands it to its window, which frees both once it is closed. Main thread only.
class VTReference : public QObject {
    Q_OBJECT
public:
    enum class ContentSource { none, clipboard, lastReference, userSelected };

    using FileChooser =
        std::function<void(QWidget* parent, const QStringList& nameFilters, std::function<void(FileSelection)> done)>;
    // Waits out a time limit unless stopped first (tests: a clock of their own).
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds limit, std::stop_token stop)>;

    struct Services {
        Pasteboard* pasteboard = nullptr;
        DocumentReader* documents = nullptr;
        FileChooser chooseFile; // a QFileDialog when empty
        Sleeper sleep;          // real time when empty
    };

    static constexpr std::chrono::seconds webPageLimit{30};
    static constexpr std::chrono::seconds fileLimit{60};
    static constexpr std::chrono::seconds pdfLimit{120};
    static inline const QString pptSentence =
        QStringLiteral("Sorry, but the PPT format is not supported. Try converting to PPTX and try again.");
    static inline const QString xlsSentence =
        QStringLiteral("Sorry, but the XLS format is not supported. Try converting to XLSX and try again.");

    static std::optional<LastReferenceState> lastReference;
    static const QStringList clipboardFileExtensions;
    // The private folder (mode 0700) the chosen files are copied into; removed at quit.
    static QString temporaryFolder();

    VTReference();
    explicit VTReference(Services services);
    ~VTReference() override;

    bool isPresented = false;
    InputType selectedInputType = InputType::file;
    QString urlString = QStringLiteral("https://");
    QString pastedText;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    bool showFilePicker = false;
    std::optional<QString> selectedFileName;
    bool hasClipboardContent = false;
    bool hasLastReference = false;
    ContentSource contentSource = ContentSource::none;
    QString targetWindowTitle;
    bool skipClipboardDetection = false;
    std::function<void(const QString&)> onComplete;
    std::function<void()> onCancel;
    QPointer<QWidget> currentWindow;
    std::optional<QUrl> selectedFileURL;

    virtual void reset();
    virtual void clearLastReference();
    virtual void showWindow();
    virtual void loadLastReference();
    virtual void detectClipboardContent();
    virtual void saveLastReference();
    virtual void handleFileSelection(const FileSelection& selection);
    virtual void processFile(QUrl url);
    virtual QCoro::Task<> addReference(std::function<void(const QString&)> completion);

    bool canAddReference() const;
    static bool isContentInsufficient(const QString& text);
    // The operation's text, or ReferenceTimedOut at the limit; a late result is dropped.
    QCoro::Task<QString> withTimeout(std::chrono::seconds limit,
                                     std::function<QCoro::Task<QString>(std::stop_token)> operation);

    // The opening steps once the window is up: record it, offer the last reference or the pasteboard.
    void opened(QWidget* window);
    // The view's actions on the model.
    void userChangedInput(bool clearsError);
    void closeWindow();
    // The window went (Cancel, success or its close button): later results are dropped.
    void windowClosed();

    Services& services() { return m_services; }
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    // The picker stops loading and shows `message`.
    void showError(const QString& message);
    void finish(const QString& text, const std::function<void(const QString&)>& completion);
    QCoro::Task<> convertFile(QUrl url);
    // detectClipboardContent()'s reading, once the pasteboard has read another application's
    // contents in the background.
    QCoro::Task<> offerClipboardContent();

    Services m_services;
    bool m_closed = false;
};
