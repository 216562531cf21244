/*
 * Gives Qt's accessibility layer a tree for the Markdown view: the document object on top, its
 * tables below it, their cells below those. Qt calls the factory for the widget; tables and cells
 * are made when first asked for and registered with QAccessible, so later calls hand out the same
 * object. A parent stores its children's ids and deletes the children through them. Names, sizes
 * and places are looked up in the live text document at each call, while the document's readable
 * text is cached. Offsets are document positions throughout, so text, cursor and screen places
 * agree.
 */
#include "MarkdownAccessible.h"

#include "VTViewerUI/MarkdownView.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

namespace {

// Walks the frames depth first, adding a table before the tables nested in it. This order decides
// each table's child index, so child and indexOfChild both have to go through it.
void collectTables(QTextFrame* frame, QList<QTextTable*>& out) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
            out.append(table);
        collectTables(child, out);
    }
}

// A rectangle of the document on the screen.
QRect onScreen(const MarkdownView* view, const QRectF& inDocument) {
    // Layout coordinates count from the top of the document, viewport coordinates from the part
    // scrolled into view. A block at y 500 with the bar at 480 is 20 pixels below the viewport's
    // top. The rectangle is rounded outwards, so no partly covered pixel is lost.
    const QPoint scrolled(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    const QRect local = inDocument.toAlignedRect().translated(-scrolled);
    return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

// Selects from the cell's first to its last position. A selection gives paragraph breaks as
// U+2029, which becomes a newline here. A cell with only white space gives an empty string.
QString cellText(const QTextTableCell& cell) {
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')).trimmed();
}

class MarkdownTable;

// One cell of a table in the document: its text as its name, its place in the table.
class MarkdownCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    MarkdownCell(MarkdownTable* table, int row, int column) : m_table(table), m_row(row), m_column(column) {}

    bool isValid() const override;
    // No QObject stands behind a cell, so Qt cannot find it through one; the table registers the
    // cell itself and finds it again by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    // The cast matters: the cell interface is the second base class, so its address differs from
    // that of the object, and a plain this passed as void* would point at the wrong part.
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    // Markdown tables have a header row but no header column, so there is nothing to list.
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override;
    int rowExtent() const override;
    QAccessibleInterface* table() const override;

private:
    // Looked up in the text table at each call instead of being stored; an invalid cell comes back
    // once the text table is gone, and callers test for that.
    QTextTableCell cell() const;
    // Not owned. The pointer holds because the table deletes its cells in its own destructor, so
    // no cell outlives it.
    MarkdownTable* m_table;
    int m_row;
    int m_column;
};

// A table of the document, with rows, columns and header cells as a screen reader reads a table.
class MarkdownTable : public QAccessibleInterface, public QAccessibleTableInterface {
public:
    MarkdownTable(MarkdownView* view, QAccessibleInterface* parent, QTextTable* table)
        : m_view(view), m_parent(parent), m_table(table) {}
    // Deleting by id destroys the cell and drops its registration together. The cells point back
    // at this table, so they have to go with it.
    ~MarkdownTable() override {
        for (QAccessible::Id id : std::as_const(m_cellIds))
            QAccessible::deleteAccessibleInterface(id);
    }

    MarkdownView* view() const { return m_view; }
    QTextTable* textTable() const { return m_table; }
    // Rows with an index below this number are headers, both for a cell's role and for its list of
    // column headers. It is 0 once the text table is gone.
    int headerRows() const { return m_table ? m_table->format().headerRowCount() : 0; }

    bool isValid() const override { return m_view && m_table; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* parent() const override { return m_parent; }
    // Cells are numbered row by row: with 3 columns, index 7 is row 2, column 1. The test for zero
    // columns prevents a division by zero after the text table has gone, and cellAt turns away an
    // index out of range.
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        return columns ? cellAt(index / columns, index % columns) : nullptr;
    }
    int childCount() const override { return rowCount() * columnCount(); }
    // Searches only the cells made so far. One that a client holds came from cellAt and so has an
    // id here; anything else gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = m_cellIds.cbegin(); it != m_cellIds.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    // The point is in screen coordinates, like the cells' rectangles. The search makes cells as it
    // goes and stops at the first hit in row order.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return QStringLiteral("Table");
        if (t == QAccessible::Description)
            return QStringLiteral("%1 rows, %2 columns").arg(rowCount()).arg(columnCount());
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        return onScreen(m_view, m_view->document()->documentLayout()->frameBoundingRect(m_table));
    }
    QAccessible::Role role() const override { return QAccessible::Table; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Makes each cell once and returns the same object afterwards. The range check comes first, so
    // a bad row or column can neither be registered nor share the index of another cell.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (!isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
            return nullptr;
        // The same numbering as in child, the other way round: row 2, column 1 of 3 columns is 2 *
        // 3 + 1 = 7.
        const int index = row * columnCount() + column;
        auto found = m_cellIds.constFind(index);
        if (found != m_cellIds.cend())
            return QAccessible::accessibleInterface(found.value());
        // The interface's methods are const, yet the cell needs a pointer to its table that is
        // not, hence the cast and the mutable id map.
        auto* cell = new MarkdownCell(const_cast<MarkdownTable*>(this), row, column);
        m_cellIds.insert(index, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    // Uses the topmost header row only. A table without header rows, or a column out of range,
    // gives an empty string.
    QString columnDescription(int column) const override {
        QAccessibleInterface* header = headerRows() > 0 ? cellAt(0, column) : nullptr;
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return m_table ? m_table->columns() : 0; }
    int rowCount() const override { return m_table ? m_table->rows() : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    // This and the text table are guarded pointers: they turn null when their object is destroyed,
    // so an interface a screen reader still holds reports itself invalid instead of reading freed
    // memory.
    QPointer<MarkdownView> m_view;
    // A plain pointer, because the parent deletes its tables in its destructor and so outlives
    // them.
    QAccessibleInterface* m_parent;
    QPointer<QTextTable> m_table;
    mutable QHash<int, QAccessible::Id> m_cellIds;
};

// The table is tested first, so a view or text table that has gone ends the check before a cell is
// looked up.
bool MarkdownCell::isValid() const {
    return m_table->isValid() && cell().isValid();
}
QWindow* MarkdownCell::window() const {
    return m_table->window();
}
QAccessibleInterface* MarkdownCell::parent() const {
    return m_table;
}
QAccessibleInterface* MarkdownCell::table() const {
    return m_table;
}
QTextTableCell MarkdownCell::cell() const {
    QTextTable* table = m_table->textTable();
    return table ? table->cellAt(m_row, m_column) : QTextTableCell();
}
QString MarkdownCell::text(QAccessible::Text t) const {
    const QTextTableCell c = cell();
    if (t == QAccessible::Name && c.isValid())
        return cellText(c);
    return {};
}
// Joins the rectangles of the text blocks in the cell, from the block at its first position to the
// last one that starts within it. A cell with two paragraphs therefore covers both. An invalid
// cell gives an empty rectangle.
QRect MarkdownCell::rect() const {
    const QTextTableCell c = cell();
    if (!c.isValid())
        return {};
    QAbstractTextDocumentLayout* layout = m_table->view()->document()->documentLayout();
    QRectF area = layout->blockBoundingRect(c.firstCursorPosition().block());
    for (QTextBlock b = c.firstCursorPosition().block(); b.isValid() && b.position() <= c.lastPosition(); b = b.next())
        area = area.united(layout->blockBoundingRect(b));
    return onScreen(m_table->view(), area);
}
QAccessible::Role MarkdownCell::role() const {
    return m_row < m_table->headerRows() ? QAccessible::ColumnHeader : QAccessible::Cell;
}
// Stops at the cell's own row, so a header is never listed as its own header. With two header
// rows, a body cell gets rows 0 and 1, a cell of row 1 gets row 0, and a cell of row 0 gets none.
QList<QAccessibleInterface*> MarkdownCell::columnHeaderCells() const {
    QList<QAccessibleInterface*> headers;
    for (int row = 0; row < m_table->headerRows() && row != m_row; ++row)
        if (QAccessibleInterface* header = m_table->cellAt(row, m_column))
            headers.append(header);
    return headers;
}
int MarkdownCell::columnExtent() const {
    return cell().columnSpan();
}
int MarkdownCell::rowExtent() const {
    return cell().rowSpan();
}

// The view: a read-only document whose text is the document's own, one character for each of
// its positions, with the layout's frame markers and paragraph separators read as line ends and a
// tab between the cells of a row; its tables are children with their rows and columns.
class MarkdownViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MarkdownViewAccessible(MarkdownView* view) : QAccessibleWidget(view, QAccessible::Document) {}
    ~MarkdownViewAccessible() override {
        for (QAccessible::Id id : std::as_const(m_tableIds))
            QAccessible::deleteAccessibleInterface(id);
    }
    // The cast relies on markdownFactory, which makes this object only for a widget with the
    // view's class name.
    MarkdownView* view() const { return static_cast<MarkdownView*>(object()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }

    // The widget's own children come first and the tables follow: with 2 widget children and 3
    // tables, indexes 2 to 4 are the tables.
    int childCount() const override { return QAccessibleWidget::childCount() + int(tables().size()); }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const QList<QTextTable*> all = tables();
        if (index - own >= all.size())
            return nullptr;
        QTextTable* table = all.at(index - own);
        // The map is keyed by address, which a new table may reuse after the document's content is
        // replaced. The interface's guarded pointer is null by then, so comparing it with the
        // table tells an old entry from a current one.
        auto found = m_tableIds.constFind(table);
        if (found != m_tableIds.cend()) {
            auto* known = static_cast<MarkdownTable*>(QAccessible::accessibleInterface(found.value()));
            if (known && known->textTable() == table)
                return known;
            // A table made after an earlier one at the same address went.
            QAccessible::deleteAccessibleInterface(found.value());
            m_tableIds.remove(table);
        }
        auto* made = new MarkdownTable(view(), const_cast<MarkdownViewAccessible*>(this), table);
        m_tableIds.insert(table, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Mirrors the numbering of child. A table that has not been asked for yet has no id and cannot
    // match.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleWidget::indexOfChild(child);
        if (own >= 0)
            return own;
        const QList<QTextTable*> all = tables();
        for (int i = 0; i < all.size(); ++i) {
            auto found = m_tableIds.constFind(all.at(i));
            if (found != m_tableIds.cend() && QAccessible::accessibleInterface(found.value()) == child)
                return QAccessibleWidget::childCount() + i;
        }
        return -1;
    }

    // The text interface.
    void selection(int index, int* startOffset, int* endOffset) const override {
        const QTextCursor cursor = view()->textCursor();
        *startOffset = *endOffset = 0;
        // The view has at most one selection, so only index 0 can give a range; otherwise both
        // offsets stay 0. Start is the smaller offset, whichever way the user selected.
        if (index == 0 && cursor.hasSelection()) {
            *startOffset = cursor.selectionStart();
            *endOffset = cursor.selectionEnd();
        }
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override {
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    // The index is ignored, as there is one selection; addSelection comes here too and so replaces
    // the present one. The anchor goes to the start and the cursor to the end.
    void setSelection(int, int startOffset, int endOffset) override {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(clamped(startOffset));
        cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(clamped(position));
        view()->setTextCursor(cursor);
    }
    QString text(int startOffset, int endOffset) const override {
        const QString all = readable();
        // A negative or too large end means the end of the text. It is settled before the start,
        // which is then clamped to it: in 10 characters, (4, -1) gives offsets 4 to 9 and (12, 8)
        // gives an empty string.
        if (endOffset < 0 || endOffset > all.size())
            endOffset = int(all.size());
        startOffset = std::clamp(startOffset, 0, endOffset);
        return all.mid(startOffset, endOffset - startOffset);
    }
    using QAccessibleWidget::text;
    int characterCount() const override { return int(readable().size()); }
    QRect characterRect(int offset) const override {
        // A separate cursor on the document, so that asking for a place leaves the view's own
        // cursor and selection alone.
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(offset));
        const QRect r = view()->cursorRect(cursor);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // Without this test a point outside would be given the nearest text position, since
        // cursorForPosition always finds one.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return view()->cursorForPosition(local).position();
    }
    // Shows the end first and the start last, so the start is what stays visible when both do not
    // fit. The view's own cursor moves to the start, and a selection is dropped.
    void scrollToSubstring(int startIndex, int endIndex) override {
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(endIndex));
        view()->setTextCursor(cursor);
        view()->ensureCursorVisible();
        cursor.setPosition(clamped(startIndex));
        view()->setTextCursor(cursor);
        view()->ensureCursorVisible();
    }
    // No formatting is reported: the attributes are empty and the range is an empty one at the
    // clamped offset.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = std::clamp(offset, 0, characterCount());
        return {};
    }

private:
    QList<QTextTable*> tables() const {
        QList<QTextTable*> out;
        collectTables(view()->document()->rootFrame(), out);
        return out;
    }
    // QTextCursor refuses a position outside the document, so offsets from a client are brought
    // into range first. The upper end is allowed: it is the place after the last character.
    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }

    // Rebuilds the text only when the document or its revision number differs from the last call,
    // because counting and clamping go through here as well. Each position must add exactly one
    // character; dropping or adding one would shift every offset after it.
    QString readable() const {
        QTextDocument* document = view()->document();
        if (m_revision == document->revision() && m_cachedFor == document)
            return m_readable;
        // Where each cell from the second column on begins. Column 0 is left out, so the break
        // before a new row stays a line end.
        QSet<int> cellStarts;
        for (QTextTable* table : tables())
            for (int row = 0; row < table->rows(); ++row)
                for (int column = 1; column < table->columns(); ++column)
                    cellStarts.insert(table->cellAt(row, column).firstPosition());
        // The document counts a final paragraph separator that is not part of the text: for "ab"
        // it counts 3 characters, and 2 are read.
        const int count = std::max(0, document->characterCount() - 1);
        QString text;
        text.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QChar c = document->characterAt(i);
            switch (c.unicode()) {
            case 0xfdd0: // the layout's start of a frame (a table, a cell)
            case 0xfdd1: // its end
            case QChar::ParagraphSeparator:
            case QChar::LineSeparator:
                // The marker before a cell sits one position ahead of its text, hence i + 1. In a
                // row with A at 1 and B at 3, the marker at 2 becomes a tab and the one at 0 a
                // line end, giving "\nA\tB".
                text += cellStarts.contains(i + 1) ? QLatin1Char('\t') : QLatin1Char('\n');
                break;
            case QChar::Nbsp:
                text += QLatin1Char(' ');
                break;
            default:
                text += c;
            }
        }
        m_readable = text;
        m_revision = document->revision();
        m_cachedFor = document;
        return m_readable;
    }

    // Filled from const methods, as are the text cache fields below, which is why they are
    // mutable.
    mutable QHash<QTextTable*, QAccessible::Id> m_tableIds;
    mutable QString m_readable;
    mutable int m_revision = -1;
    mutable QPointer<QTextDocument> m_cachedFor;
};

// Qt passes the class name of the object it needs an interface for. Null for any other class lets
// Qt go on to its other factories.
QAccessibleInterface* markdownFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("MarkdownView") && object && object->isWidgetType())
        return new MarkdownViewAccessible(static_cast<MarkdownView*>(object));
    return nullptr;
}

} // namespace

void installMarkdownAccessible() {
    // Every view's constructor calls this; the static's initialiser runs once, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(markdownFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
