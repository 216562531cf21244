/*
 * Builds the picker window and keeps its widgets in step with one VTReference model. Clicks and
 * edits are written into the model's fields or passed to its methods; the model's changed() signal
 * then runs render(), which copies its state back into the widgets. The m_rendering flag stops
 * such a refresh from being taken for user input. The model must outlive the view, which holds a
 * plain reference to it, so makeWindow() makes both children of one window that deletes itself on
 * closing. File choice and conversion finish later, through callbacks and a coroutine.
 */
#include "textmode/VTReferenceView.h"

#include "common/VTColors.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QVBoxLayout>

const QStringList VTReferenceView::allowedContentTypes{
    QStringLiteral("PDF (*.pdf)"),
    QStringLiteral("Word document (*.docx)"),
    QStringLiteral("Word 97 document (*.doc)"),
    QStringLiteral("PowerPoint presentation (*.pptx)"),
    QStringLiteral("Excel workbook (*.xlsx)"),
    QStringLiteral("Plain text (*.txt *.text)"),
    QStringLiteral("Rich text (*.rtf)"),
    QStringLiteral("HTML (*.html *.htm)"),
};

namespace {

// The window closing by any route (Cancel, success, its close button) ends the model's use.
class VTReferenceWindow final : public QWidget {
public:
    // A top-level window with no parent. CustomizeWindowHint drops the default title bar controls,
    // so just the title and the close button asked for here remain, and StaysOnTop keeps the
    // picker above other windows.
    explicit VTReferenceWindow(VTReference& reference)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowStaysOnTopHint),
          m_reference(&reference) {
        setObjectName(QStringLiteral("vtReference"));
        setWindowTitle(QStringLiteral("VT Reference"));
        // A closed picker is freed, and its model with it.
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    // The model is told before the base class handles the event, while window and model both still
    // exist. Deletion through WA_DeleteOnClose follows the close.
    void closeEvent(QCloseEvent* event) override {
        if (m_reference)
            m_reference->windowClosed();
        QWidget::closeEvent(event);
    }

private:
    // Turns null by itself if the model is destroyed first, which is what the check in
    // closeEvent() relies on. Ownership runs through the QObject parent set in makeWindow(), not
    // through this pointer.
    QPointer<VTReference> m_reference;
};

// Makes small grey text at 85% of the label's font size, so 10 pt becomes 8.5 pt. The colour is
// named as palette(mid) and so comes from the palette's Mid role, which darkPalette() sets to a
// light grey.
QLabel* makeCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

// The caption's grey at the normal font size, for the heading above an input. The label is
// returned so that the caller can make it the buddy of its field.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

// Builds a hidden-or-shown unit of symbol, text and Clear button; render() switches the returned
// box, and its contents go with it. The button is handed back through `clear`, which must not be
// null, because the caller connects it. The inner row keeps symbol and text 4 pixels apart, while
// Clear stands 8 pixels away.
QWidget* badge(const QString& symbol, const QString& text, const QString& color, QPushButton** clear, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* inner = new QHBoxLayout();
    inner->setSpacing(4);
    auto* icon = new QLabel(symbol, box);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    inner->addWidget(icon);
    inner->addWidget(makeCaption(text, box));
    row->addLayout(inner);
    *clear = new QPushButton(QStringLiteral("Clear"), box);
    (*clear)->setFlat(true);
    (*clear)->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    row->addWidget(*clear);
    return box;
}

// Starts from the default palette, so roles not set here keep their default colours.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2d));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x37));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Mid, QColor(0x98, 0x98, 0x9d));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ToolTipText, Qt::white);
    // A call without a colour group writes the role for every group, Disabled included. The dimmed
    // colours therefore have to come after the white ones above, or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x6e, 0x73));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x6e, 0x73));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x6e, 0x73));
    return p;
}

} // namespace

// Returns the window without showing it. The model must have been made with new and have no other
// owner, because the window deletes it as a child.
QWidget* VTReferenceView::makeWindow(VTReference& reference) {
    auto* window = new VTReferenceWindow(reference);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VTReferenceView(reference, window));
    window->setFixedSize(width, height);
    // Done after the view has been added, since QObject deletes children in the order they were
    // added. The view goes first and its reference to the model stays valid for as long as the
    // view exists.
    reference.setParent(window);
    return window;
}

// Returns at once and answers later through `done`, one time per dialog: with the chosen file, or
// with an empty list if the dialog was dismissed. It leaves `error` unset in both cases.
void VTReferenceView::openFileDialog(QWidget* parent, const QStringList& nameFilters,
                                     std::function<void(FileSelection)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by the two handlers below, which run after this function has returned. A plain bool
    // captured by value would give each its own copy, and the second could not see that the first
    // had answered.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::urlsSelected, dialog, [done, answered](const QList<QUrl>& urls) {
        *answered = true;
        done(FileSelection{urls, std::nullopt});
    });
    // finished is emitted on acceptance as well as on dismissal, and on acceptance it comes after
    // urlsSelected. Without the flag, a choice would be followed by a second, empty answer.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
        if (!*answered)
            done(FileSelection{});
    });
    // open() makes the dialog modal to its parent window without blocking, so the event loop and
    // any running coroutine carry on.
    dialog->open();
}

// Creates the widgets once, from top to bottom; later changes of state alter their text,
// visibility and enabled state but do not rebuild them. Labels that depend on the model are made
// empty and get their content from the render() call at the end.
VTReferenceView::VTReferenceView(VTReference& reference, QWidget* parent) : QWidget(parent), m_reference(reference) {
    setFixedSize(width, height);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    // Header.
    auto* header = new QVBoxLayout();
    header->setContentsMargins(30, 20, 30, 0);
    header->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Select Reference"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    // Both badges exist from the start, whatever the model holds, so render() can switch them
    // without checking for null.
    m_lastUsedBadge =
        badge(QStringLiteral("↺"), QStringLiteral("Last Used"), QStringLiteral("orange"), &m_lastUsedClear, this);
    m_clipboardBadge = badge(QStringLiteral("📋"), QStringLiteral("From Clipboard"), QStringLiteral("#3b82f6"),
                             &m_clipboardClear, this);
    titleRow->addWidget(m_lastUsedBadge);
    titleRow->addSpacing(12);
    titleRow->addWidget(m_clipboardBadge);
    header->addLayout(titleRow);
    m_caption = makeCaption(QString(), this);
    m_caption->setContentsMargins(0, 2, 0, 0);
    header->addWidget(m_caption);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(20, 0, 20, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    // Tabs as a segmented row.
    auto* tabRow = new QHBoxLayout();
    tabRow->setContentsMargins(30, 0, 30, 0);
    tabRow->setSpacing(0);
    // Exclusive, so checking one tab unchecks the previous one. Each button's id is its InputType
    // as an int (file 0, url 1, text 2), which lets the click handler and tabButton() convert by a
    // cast.
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    const std::pair<InputType, const char*> tabs[] = {
        {InputType::file, "File"}, {InputType::url, "URL"}, {InputType::text, "Text"}};
    for (const auto& [type, label] : tabs) {
        auto* button = new QPushButton(QString::fromLatin1(label), this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        // A segmented control: the selected segment is lit, whatever the style draws for "checked";
        // the focused one is ringed in white, which stands out from the lit and the unlit segment.
        const QString radius = type == InputType::file   ? QStringLiteral("6px 0px 0px 6px")
                               : type == InputType::text ? QStringLiteral("0px 6px 6px 0px")
                                                         : QStringLiteral("0px");
        button->setObjectName(QStringLiteral("referenceTab"));
        // The focus ring is one pixel thicker and the padding one pixel smaller, so a tab keeps
        // its size when focused: 1 + 4 and 2 + 3 both give 5 pixels vertically, 1 + 8 and 2 + 7
        // both give 9 horizontally.
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,18);"
                                             " border: 1px solid rgba(255,255,255,40); border-radius: %1;"
                                             " padding: 4px 8px; }"
                                             "QPushButton:checked { background: rgba(255,255,255,80);"
                                             " font-weight: 600; }"
                                             "QPushButton:focus { border: 2px solid white; padding: 3px 7px; }")
                                  .arg(radius));
        m_tabs->addButton(button, int(type));
        tabRow->addWidget(button, 1);
    }
    column->addLayout(tabRow);
    // A click on the tab already selected changes nothing and leaves a shown error in place. A
    // real switch passes true for clearsError, unlike the edits in the fields below, which pass
    // false.
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_rendering || InputType(id) == m_reference.selectedInputType)
            return;
        m_reference.selectedInputType = InputType(id);
        m_reference.userChangedInput(true);
    });

    // The tab's section.
    m_sections = new QStackedWidget(this);
    auto* sectionsRow = new QVBoxLayout();
    sectionsRow->setContentsMargins(30, 0, 30, 0);
    sectionsRow->addWidget(m_sections);
    column->addLayout(sectionsRow);
    // The source tags start out empty; render() gives all three their shared text and colour.
    // Adding one to a section's layout moves it from this view to that section.
    const auto makeTag = [this] {
        auto* tag = makeCaption(QString(), this);
        return tag;
    };

    // The pages must be added in the order file, url, text, because render() uses the InputType
    // value directly as the page index.
    auto* fileSection = new QWidget(m_sections);
    auto* fileColumn = new QVBoxLayout(fileSection);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(10);
    fileColumn->addWidget(sectionLabel(QStringLiteral("Choose a file:"), fileSection));
    // Has no text yet: render() shows the chosen file's name on it, or the invitation to open one.
    m_fileButton = new QPushButton(fileSection);
    m_fileButton->setStyleSheet(QStringLiteral("QPushButton { color: white; border-radius: 8px; padding: 8px; "
                                               "background: rgba(255, 255, 255, 30); }"
                                               "QPushButton:focus { border: 1px solid %1; }")
                                    .arg(VTColors::teal().name()));
    connect(m_fileButton, &QPushButton::clicked, this, &VTReferenceView::chooseFile);
    fileColumn->addWidget(m_fileButton);
    auto* selectedRow = new QHBoxLayout();
    selectedRow->setContentsMargins(0, 5, 0, 0);
    m_selected = makeCaption(QString(), fileSection);
    selectedRow->addWidget(m_selected);
    m_fileTag = makeTag();
    selectedRow->addWidget(m_fileTag);
    selectedRow->addStretch(1);
    fileColumn->addLayout(selectedRow);
    fileColumn->addStretch(1);
    m_sections->addWidget(fileSection);

    auto* urlSection = new QWidget(m_sections);
    auto* urlColumn = new QVBoxLayout(urlSection);
    urlColumn->setContentsMargins(0, 0, 0, 0);
    urlColumn->setSpacing(10);
    auto* urlLabelRow = new QHBoxLayout();
    QLabel* urlLabel = sectionLabel(QStringLiteral("Enter URL:"), urlSection);
    urlLabelRow->addWidget(urlLabel);
    m_urlTag = makeTag();
    urlLabelRow->addWidget(m_urlTag);
    urlLabelRow->addStretch(1);
    urlColumn->addLayout(urlLabelRow);
    m_urlField = new QLineEdit(urlSection);
    m_urlField->setPlaceholderText(QStringLiteral("https://example.com"));
    m_urlField->setFixedHeight(35);
    // Named by its label for screen readers.
    urlLabel->setBuddy(m_urlField);
    m_urlField->setAccessibleName(QStringLiteral("Enter URL:"));
    // textEdited is emitted for the user's edits but not for setText(), so render() can fill the
    // field without setting this off and no m_rendering check is needed.
    connect(m_urlField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_reference.urlString = text;
        m_reference.userChangedInput(false);
    });
    urlColumn->addWidget(m_urlField);
    urlColumn->addStretch(1);
    m_sections->addWidget(urlSection);

    auto* textSection = new QWidget(m_sections);
    auto* textColumn = new QVBoxLayout(textSection);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(10);
    auto* textLabelRow = new QHBoxLayout();
    QLabel* textLabel = sectionLabel(QStringLiteral("Paste your text:"), textSection);
    textLabelRow->addWidget(textLabel);
    m_textTag = makeTag();
    textLabelRow->addWidget(m_textTag);
    textLabelRow->addStretch(1);
    textColumn->addLayout(textLabelRow);
    m_textEditor = new QPlainTextEdit(textSection);
    m_textEditor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_textEditor->setMinimumHeight(120);
    textLabel->setBuddy(m_textEditor);
    m_textEditor->setAccessibleName(QStringLiteral("Paste your text:"));
    // A typed Tab leaves the editor, as in every other field; pasted text keeps its tabs.
    m_textEditor->setTabChangesFocus(true);
    m_textEditor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 77); border-radius: 8px; }"
                       "QPlainTextEdit:focus { border: 2px solid %1; }")
            .arg(VTColors::teal().name()));
    // QPlainTextEdit reports changes made by code as well, so setPlainText() in render() lands
    // here too. Without the check, a refresh would count as typing and call back into the model in
    // the middle of rendering.
    connect(m_textEditor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_rendering)
            return;
        m_reference.pastedText = m_textEditor->toPlainText();
        m_reference.userChangedInput(false);
    });
    textColumn->addWidget(m_textEditor);
    m_sections->addWidget(textSection);

    column->addStretch(1);

    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: red;"));
    auto* errorRow = new QHBoxLayout();
    errorRow->setContentsMargins(30, 0, 30, 0);
    errorRow->addWidget(m_error);
    column->addLayout(errorRow);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(30, 0, 30, 20);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // On macOS Qt::CTRL stands for the Command key.
    m_cancel->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Escape));
    connect(m_cancel, &QPushButton::clicked, this, &VTReferenceView::cancel);
    buttons->addWidget(m_cancel);
    m_add = new QPushButton(QStringLiteral("Add Reference"), this);
    // Return alone has to stay free for line breaks in the text editor. The shortcut follows the
    // button's state, so it does nothing while render() keeps the button disabled.
    m_add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // A white ring marks the focus: the style's own mark is lost on the teal.
    m_add->setStyleSheet(QStringLiteral("QPushButton { background: rgb(0, 128, 128); color: white; border-radius: 5px; "
                                        "border: 2px solid transparent; padding: 3px 10px; }"
                                        " QPushButton:focus { border-color: white; }"
                                        " QPushButton:disabled { background: rgba(0, 128, 128, "
                                        "90); color: rgba(255, 255, 255, 120); }"));
    connect(m_add, &QPushButton::clicked, this, &VTReferenceView::submit);
    buttons->addWidget(m_add);
    column->addLayout(buttons);

    m_progress = new QWidget(this);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 20);
    progressRow->addStretch(1);
    auto* bar = new QProgressBar(m_progress);
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as no measure of progress
    // is available from the model.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    progressRow->addWidget(bar);
    progressRow->addWidget(new QLabel(QStringLiteral("Processing..."), m_progress));
    progressRow->addStretch(1);
    column->addWidget(m_progress);

    // This Clear goes straight to the model; the clipboard's passes through
    // clearClipboardContent(), which checks the content source first.
    connect(m_lastUsedClear, &QPushButton::clicked, this, [this] { m_reference.clearLastReference(); });
    connect(m_clipboardClear, &QPushButton::clicked, this, &VTReferenceView::clearClipboardContent);
    // From here on a change to the model's fields reaches the screen when changed() is emitted;
    // code that sets fields directly has to call notify() or a model method that emits it.
    connect(&m_reference, &VTReference::changed, this, &VTReferenceView::render);
    render();
}

// The palette is set on showing rather than on construction, so merely building a view leaves the
// rest of the application's colours alone.
void VTReferenceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The picker turns the whole application dark, and leaves it so.
    QApplication::setPalette(darkPalette());
}

// Gives null if no button carries that id, so callers check the result.
QPushButton* VTReferenceView::tabButton(InputType type) const {
    return qobject_cast<QPushButton*>(m_tabs->button(int(type)));
}

// The switch names each input type and has no default, which lets a compiler warn when a type is
// added. The final null covers a value outside the enum.
QLabel* VTReferenceView::sourceTag(InputType type) const {
    switch (type) {
    case InputType::file:
        return m_fileTag;
    case InputType::url:
        return m_urlTag;
    case InputType::text:
        return m_textTag;
    }
    return nullptr;
}

// Copies the model's whole state into the widgets each time, so it can run after any change and in
// any order. It writes nothing to the model, and m_rendering stays set until the last line to mute
// the editor's handler.
void VTReferenceView::render() {
    m_rendering = true;
    const VTReference& r = m_reference;
    m_lastUsedBadge->setVisible(r.hasLastReference);
    m_clipboardBadge->setVisible(r.hasClipboardContent);
    switch (r.contentSource) {
    case VTReference::ContentSource::none:
        m_caption->clear();
        break;
    case VTReference::ContentSource::clipboard:
        m_caption->setText(QStringLiteral("Content automatically loaded from clipboard"));
        break;
    case VTReference::ContentSource::lastReference:
        m_caption->setText(QStringLiteral("Showing your last successful reference"));
        break;
    case VTReference::ContentSource::userSelected:
        m_caption->setText(QStringLiteral("Content manually selected"));
        break;
    }
    m_caption->setVisible(r.contentSource != VTReference::ContentSource::none);
    // setChecked() does not emit idClicked, so selecting the tab from here does not come back as a
    // user's choice.
    if (QPushButton* tab = tabButton(r.selectedInputType))
        tab->setChecked(true);
    m_sections->setCurrentIndex(int(r.selectedInputType));
    m_fileButton->setText(r.selectedFileName.value_or(QStringLiteral("Open Finder...")));
    m_selected->setVisible(r.selectedFileName.has_value());
    // The coloured tick makes the label rich text, so the file name is escaped: a name such as
    // a<b>.pdf is shown as it is written instead of being read as markup.
    m_selected->setText(QStringLiteral("<span style=\"color: green;\">✔</span> Selected: ") +
                        r.selectedFileName.value_or(QString()).toHtmlEscaped());
    // Written only when different, as setText() moves the cursor to the end. While the user types
    // in the middle of the address, field and model already agree and the cursor stays put.
    if (m_urlField->text() != r.urlString)
        m_urlField->setText(r.urlString);
    // The same guard for the editor, where setPlainText() would also discard the undo history.
    if (m_textEditor->toPlainText() != r.pastedText)
        m_textEditor->setPlainText(r.pastedText);
    QString tag;
    QString tagColor;
    // The clipboard takes precedence when both flags are set. With neither, the tag stays empty
    // and the loop below hides all three labels.
    if (r.hasClipboardContent) {
        tag = QStringLiteral("(from clipboard)");
        tagColor = QStringLiteral("#3b82f6");
    } else if (r.hasLastReference) {
        tag = QStringLiteral("(last used)");
        tagColor = QStringLiteral("orange");
    }
    for (QLabel* label : {m_fileTag, m_urlTag, m_textTag}) {
        label->setText(tag);
        label->setStyleSheet(
            QStringLiteral("color: %1;").arg(tagColor.isEmpty() ? QStringLiteral("palette(mid)") : tagColor));
        label->setVisible(!tag.isEmpty());
    }
    // Has to follow the loop, which has just shown the file tag along with the others. With text
    // from the clipboard and no file chosen, the URL and Text pages keep their tag while the File
    // page has none.
    m_fileTag->setVisible(!tag.isEmpty() && r.selectedFileName.has_value());
    m_error->setVisible(r.errorMessage.has_value());
    m_error->setText(QStringLiteral("Error: ") + r.errorMessage.value_or(QString()));
    // Being disabled during loading keeps a second conversion from being started by the button or
    // its shortcut.
    m_add->setEnabled(!r.isLoading && r.canAddReference());
    m_progress->setVisible(r.isLoading);
    m_rendering = false;
}

// Acts only while the content still comes from the clipboard, so a later choice by the user is not
// thrown away. The reset comes before the last reference is loaded; the other way round it would
// follow the load.
void VTReferenceView::clearClipboardContent() {
    if (m_reference.contentSource != VTReference::ContentSource::clipboard)
        return;
    m_reference.reset();
    m_reference.loadLastReference();
}

// The callback is copied before the window is closed, because closing leads to the deletion of
// window, view and model. After closeWindow() the function uses nothing but this local copy.
void VTReferenceView::cancel() {
    m_reference.isPresented = false;
    const auto onCancel = m_reference.onCancel;
    m_reference.closeWindow();
    if (onCancel)
        onCancel();
}

// Does nothing when there is no receiver for the result. The loading state is announced before the
// work begins, so render() has already disabled the button and shown the bar by the time
// addReference() runs.
void VTReferenceView::submit() {
    if (!m_reference.onComplete)
        return;
    m_reference.isLoading = true;
    m_reference.errorMessage.reset();
    m_reference.notify();
    // The coroutine starts at once and runs on through the event loop; the task it returns is not
    // awaited here. It takes the completion by value and so holds its own copy.
    m_reference.addReference(m_reference.onComplete);
}

// showFilePicker is true from here until the dialog answers, whether with a file or with an empty
// selection.
void VTReferenceView::chooseFile() {
    m_reference.showFilePicker = true;
    QPointer<VTReference> reference(&m_reference);
    // The answer may come after the picker has closed. The callback therefore captures a QPointer
    // to the model and nothing of the view, and drops the selection if the model is gone.
    m_reference.services().chooseFile(window(), allowedContentTypes, [reference](FileSelection selection) {
        if (!reference)
            return;
        reference->showFilePicker = false;
        reference->handleFileSelection(selection);
    });
}
