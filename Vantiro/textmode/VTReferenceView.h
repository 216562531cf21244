#pragma once

#include "textmode/VTReference.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// The "VT Reference" picker's content: where the content came from, the File, URL and Text tabs,
// the error line, Cancel and Add Reference. It keeps no state of its own: it shows the model and
// writes the user's choices back into it.
class VTReferenceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 600;
    static constexpr int height = 450;
    // The open-file dialog's filters, in the order of the accepted content types.
    static const QStringList allowedContentTypes;

    VTReferenceView(VTReference& reference, QWidget* parent = nullptr);

    // The picker window holding a view of the model; the model becomes the window's child.
    static QWidget* makeWindow(VTReference& reference);
    // A QFileDialog over the accepted types, single selection, not blocking.
    static void openFileDialog(QWidget* parent, const QStringList& nameFilters,
                               std::function<void(FileSelection)> done);

    void clearClipboardContent();
    void cancel();
    void submit();
    void chooseFile();

    // For tests and the window's shortcuts.
    QPushButton* tabButton(InputType type) const;
    QPushButton* fileButton() const { return m_fileButton; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* addButton() const { return m_add; }
    QLineEdit* urlField() const { return m_urlField; }
    QPlainTextEdit* textEditor() const { return m_textEditor; }
    QLabel* captionLabel() const { return m_caption; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* sourceTag(InputType type) const;
    QWidget* lastUsedBadge() const { return m_lastUsedBadge; }
    QWidget* clipboardBadge() const { return m_clipboardBadge; }
    QPushButton* lastUsedClear() const { return m_lastUsedClear; }
    QPushButton* clipboardClear() const { return m_clipboardClear; }
    QLabel* selectedRow() const { return m_selected; }
    QWidget* progress() const { return m_progress; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    VTReference& m_reference;
    bool m_rendering = false;
    QButtonGroup* m_tabs = nullptr;
    QStackedWidget* m_sections = nullptr;
    QPushButton* m_fileButton = nullptr;
    QLabel* m_selected = nullptr;
    QLineEdit* m_urlField = nullptr;
    QPlainTextEdit* m_textEditor = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_fileTag = nullptr;
    QLabel* m_urlTag = nullptr;
    QLabel* m_textTag = nullptr;
    QWidget* m_lastUsedBadge = nullptr;
    QWidget* m_clipboardBadge = nullptr;
    QPushButton* m_lastUsedClear = nullptr;
    QPushButton* m_clipboardClear = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_progress = nullptr;
};
