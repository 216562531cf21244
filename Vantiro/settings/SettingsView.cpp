/*
 * Builds the settings window's content: a list of titles on the left and, in a scroll area on the
 * right, a pane made afresh by a factory looked up in a table shared by the whole process. A row
 * change in the list goes to select(), which records the option, brings the list into step and has
 * rebuildPane() replace the pane. Rows and options are matched by position in allCases(), so the
 * list must be filled in that order. A refused write reported by Defaults shows a message and
 * rebuilds the pane, while showWindow() keeps a single top-level instance.
 */
#include "settings/SettingsView.h"

#include "settings/AIProviderSettingsView.h"
#include "settings/SearchProviderSettingsView.h"
#include "settings/SettingsPanes.h"
#include "settings/ShortcutsView.h"
#include "settings/SpeechProviderSettingsView.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "session/VantiroService.h"

#include "platform/Defaults.h"
#include "platform/LoginItem.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace SettingOptions {

// Position here is the row number in the sidebar: persona is row 2 and aiProvider row 4. An option
// left out would have no row, and indexOf() would give -1 for it.
QList<SettingOption> allCases() {
    return {SettingOption::general,        SettingOption::aboutMe,    SettingOption::persona,
            SettingOption::shortcuts,      SettingOption::aiProvider, SettingOption::searchProvider,
            SettingOption::speechProvider, SettingOption::aboutVT};
}

// The title doubles as the object name of the pane in rebuildPane() and as the text that
// fromRawValue() matches, so rewording one changes all three.
QString rawValue(SettingOption option) {
    switch (option) {
    case SettingOption::general:
        return QStringLiteral("General");
    case SettingOption::aboutMe:
        return QStringLiteral("Profile");
    case SettingOption::persona:
        return QStringLiteral("Persona");
    case SettingOption::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingOption::aiProvider:
        return QStringLiteral("AI Provider");
    case SettingOption::searchProvider:
        return QStringLiteral("Search Provider");
    case SettingOption::speechProvider:
        return QStringLiteral("Speech Provider");
    case SettingOption::aboutVT:
        return QStringLiteral("About");
    }
    // Reached just for a value that is none of the enumerators, such as one cast from a number.
    return {};
}

// Goes through rawValue(), so no second table has to be kept in step. The comparison is
// case-sensitive: "Persona" gives persona, "persona" gives nothing.
std::optional<SettingOption> fromRawValue(const QString& title) {
    for (SettingOption option : allCases())
        if (rawValue(option) == title)
            return option;
    return std::nullopt;
}

} // namespace SettingOptions

namespace {

// The table is created on the first call and lives as long as the process. Being handed out by
// reference, it can be changed by setPaneFactory() for later panes of every SettingsView.
std::map<SettingOption, SettingsView::PaneFactory>& factories() {
    static std::map<SettingOption, SettingsView::PaneFactory> table = {
        {SettingOption::general,
         [](VantiroService&, QWidget* p) -> QWidget* { return new GeneralView(LoginItem::mainApp(), p); }},
        {SettingOption::aboutMe,
         [](VantiroService& s, QWidget* p) -> QWidget* { return new PersonalizationView(s.userSettings, p); }},
        {SettingOption::persona,
         [](VantiroService& s, QWidget* p) -> QWidget* { return new PersonaView(s.userSettings, p); }},
        {SettingOption::aiProvider,
         [](VantiroService& s, QWidget* p) -> QWidget* {
             return new AIProviderSettingsView(s.userSettings, s, nullptr, p);
         }},
        {SettingOption::speechProvider,
         [](VantiroService& s, QWidget* p) -> QWidget* {
             return new SpeechProviderSettingsView(s.userSettings, s, s.endpoints().elevenLabsHost, nullptr, p);
         }},
        {SettingOption::aboutVT, [](VantiroService&, QWidget* p) -> QWidget* { return new AboutView(p); }},
        {SettingOption::shortcuts, [](VantiroService& s, QWidget* p) -> QWidget* { return new ShortcutsView(s, p); }},
        {SettingOption::searchProvider,
         [](VantiroService&, QWidget* p) -> QWidget* { return new SearchProviderSettingsView(p); }},
    };
    return table;
}

// A QPointer turns null by itself when the window is deleted, which is how showWindow() learns
// that it was closed.
QPointer<SettingsView> openWindow;

// The row the keyboard is on, while the list has the focus, ringed in the window's dark colour on
// its teal (the style's dotted line is all but invisible there).
class PaneListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The style draws the row first, so that the ring ends up over its highlight.
        QStyledItemDelegate::paint(painter, option, index);
        if (!(option.state & QStyle::State_HasFocus))
            return;
        // The view uses one painter for its rows; without save and restore this pen would leak
        // into the next row.
        painter->save();
        painter->setPen(QPen(DarkScheme::background(), 2));
        painter->setBrush(Qt::NoBrush);
        // The two-pixel pen is centred on a rectangle inset by 2, so the ring covers the band from
        // 1 to 3 pixels inside the row and is not clipped.
        painter->drawRect(QRectF(option.rect).adjusted(2, 2, -2, -2));
        painter->restore();
    }
};

} // namespace

// Replaces an entry that is already there. A pane on screen stays as it is until the next rebuild,
// and an empty function gives a blank pane.
void SettingsView::setPaneFactory(SettingOption option, PaneFactory factory) {
    factories()[option] = std::move(factory);
}

// A null defaults means the standard store. Otherwise the reference is kept, so the caller's
// Defaults must outlive the view.
SettingsView::SettingsView(VantiroService& service, SettingOption selectedOption, Defaults* defaults, QWidget* parent)
    : QWidget(parent), m_service(service), m_selected(selectedOption),
      m_defaults(defaults ? *defaults : Defaults::standard()), m_sidebar(new QListWidget(this)),
      m_detail(new QScrollArea(this)), m_failure(new QLabel(this)) {
    // Dark whatever the desktop's theme: the window's own palette wins over the application's.
    DarkScheme::apply(*this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* side = new QWidget(this);
    side->setAutoFillBackground(true);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 8, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Options"), side);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setWordWrap(false);
    heading->setContentsMargins(12, 0, 12, 0);
    sideLayout->addWidget(heading);
    m_sidebar->setAccessibleName(QStringLiteral("Options"));
    // The panes need the room more than the titles do: the list keeps to its narrowest.
    m_sidebar->setFixedWidth(180);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // Item views do not take ownership of a delegate, so the list is made its parent and deletes
    // it.
    m_sidebar->setItemDelegate(new PaneListDelegate(m_sidebar));
    QFont rowFont = m_sidebar->font();
    rowFont.setPointSizeF(rowFont.pointSizeF() * 1.25);
    for (SettingOption option : SettingOptions::allCases()) {
        auto* item = new QListWidgetItem(SettingOptions::rawValue(option), m_sidebar);
        item->setFont(rowFont);
        // The width equals the list's fixed width, and the height leaves 8 pixels beyond the
        // enlarged font's line.
        item->setSizeHint(QSize(180, QFontMetrics(rowFont).height() + 8));
    }
    sideLayout->addWidget(m_sidebar);
    layout->addWidget(side);

    auto* right = new QVBoxLayout;
    m_failure->setWordWrap(true);
    m_failure->setStyleSheet(QStringLiteral("color: %1;").arg(DarkScheme::red().name()));
    m_failure->setAccessibleName(QStringLiteral("Settings could not be saved"));
    // Hidden, the label takes no room in the layout, so the pane fills the whole right side until
    // a write fails.
    m_failure->hide();
    right->addWidget(m_failure);
    // The content follows the viewport's width, so wrapped labels reflow; with the horizontal bar
    // off, wider content would be cut.
    m_detail->setWidgetResizable(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detail->setAccessibleName(QStringLiteral("Settings pane"));
    // No Tab stop of its own (it would show no mark): it scrolls to the control that has the focus.
    m_detail->setFocusPolicy(Qt::NoFocus);
    right->addWidget(m_detail, 1);
    layout->addLayout(right, 1);

    // The row is set before the signal is connected, so this does not call select(); the first
    // pane is built once, by the rebuildPane() below.
    m_sidebar->setCurrentRow(static_cast<int>(SettingOptions::allCases().indexOf(m_selected)));
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports -1 when it has no current row, and that must not reach at().
        if (row >= 0 && row < SettingOptions::allCases().size())
            select(SettingOptions::allCases().at(row));
    });
    connect(&m_defaults, &Defaults::writeFailed, this, &SettingsView::showWriteFailure);
    // Installed before setFocus() below, so that the first focus change passes through the filter
    // too.
    m_sidebar->installEventFilter(this);
    rebuildPane();
    // The keyboard starts in the list of panes.
    m_sidebar->setFocus();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // Before the list's own handling: on the way in it finds its current row at the selected pane.
    if (watched == m_sidebar && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        followListFocus(event->type() == QEvent::FocusIn);
    // The base filter lets the event through, so the list still does its own focus handling.
    return QWidget::eventFilter(watched, event);
}

// Moves the current index without touching the selection. With Persona selected, Tab into the list
// makes row 2 current; leaving makes the current index invalid while row 2 stays highlighted.
void SettingsView::followListFocus(bool focused) {
    QItemSelectionModel* selection = m_sidebar->selectionModel();
    const QModelIndex selected =
        m_sidebar->model()->index(static_cast<int>(SettingOptions::allCases().indexOf(m_selected)), 0);
    const QModelIndex wanted = focused ? selected : QModelIndex();
    if (selection->currentIndex() == wanted)
        return;
    // Blocks the list's signals but not the selection model's: the view still repaints, yet
    // currentRowChanged does not lead to select() and a needless rebuild.
    const QSignalBlocker block(m_sidebar);
    // NoUpdate leaves the selection alone; the check after it restores the highlight if the
    // selected row has lost it.
    selection->setCurrentIndex(wanted, QItemSelectionModel::NoUpdate);
    if (!selection->isSelected(selected))
        selection->select(selected, QItemSelectionModel::ClearAndSelect);
}

// Serves both the list and callers in code. From the list the row already matches; from code,
// select(aiProvider) has to move it to row 4. Choosing the option already shown rebuilds its pane
// as well.
void SettingsView::select(SettingOption option) {
    m_selected = option;
    const int row = static_cast<int>(SettingOptions::allCases().indexOf(option));
    if (m_sidebar->currentRow() != row) {
        // Without the blocker, setCurrentRow() would come back here through currentRowChanged and
        // build the pane twice.
        const QSignalBlocker block(m_sidebar);
        m_sidebar->setCurrentRow(row);
    }
    // setCurrentRow() also made the row current, which is wrong while the focus is elsewhere; this
    // takes it back and keeps the row selected.
    followListFocus(m_sidebar->hasFocus());
    rebuildPane();
}

// Wraps the pane in a widget that supplies the 24-pixel margins. The factory gets that wrapper as
// parent and must return a widget, because it is used at once.
void SettingsView::rebuildPane() {
    auto* content = new QWidget;
    auto* margin = new QVBoxLayout(content);
    margin->setContentsMargins(24, 24, 24, 24);
    content->setAutoFillBackground(true);
    auto found = factories().find(m_selected);
    // An option with no entry, or with an empty function, gets a blank widget, so m_pane is not
    // null after this.
    m_pane = found != factories().end() && found->second ? found->second(m_service, content) : new QWidget(content);
    m_pane->setObjectName(SettingOptions::rawValue(m_selected));
    margin->addWidget(m_pane);
    // The old pane goes with its state; the scroll area deletes it.
    m_detail->setWidget(content);
}

QString SettingsView::writeFailureText(const QString& fileName) {
    return QStringLiteral("Your change could not be saved: the settings file %1 cannot be written.").arg(fileName);
}

// The key is ignored because the message names the file, not the setting.
void SettingsView::showWriteFailure(const QString& key) {
    Q_UNUSED(key);
    m_failure->setText(writeFailureText(m_defaults.fileName()));
    m_failure->show();
    // Rebuild after the current edit has returned, so the controls show what the file holds.
    QTimer::singleShot(0, this, [this] { rebuildPane(); });
}

// An open window is raised with the pane it already shows, and the service passed then is not
// used. After a close, the next call starts again at General.
SettingsView* SettingsView::showWindow(VantiroService& service) {
    if (!openWindow) {
        openWindow = new SettingsView(service, SettingOption::general);
        // Closing deletes the window rather than hiding it, which is what clears openWindow.
        openWindow->setAttribute(Qt::WA_DeleteOnClose);
        openWindow->setWindowTitle(QStringLiteral("Settings"));
        openWindow->setFixedSize(windowWidth, windowHeight);
    }
    openWindow->show();
    openWindow->raise();
    openWindow->activateWindow();
    return openWindow;
}
