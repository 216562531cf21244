#pragma once

#include <QtGlobal>

#include <algorithm>

// How far the short rows of a pipe table are filled with empty cells. One wide row over many short
// ones (a layout table, a hostile file) would fill every row to its width, the Markdown growing as
// rows times columns: 210 KB of HTML gave 60 MB. Past the bound a short row ends with its own
// cells, which a pipe table reads the same (missing cells are empty); the first row, whose width
// the separator repeats, is always filled.
namespace TableFill {

// Empty cells added to a table at most: this many, or this many per cell the table holds.
inline constexpr qsizetype maximumCells = 65536;
inline constexpr qsizetype maximumCellsPerCell = 16;

// Whether the rows after the first are filled, for a table of `rows` rows and `columns` columns
// whose rows hold `cells` cells in all. In doubles: rows times columns of a hostile table need not
// fit the integer.
inline bool fillsRows(qsizetype rows, qsizetype columns, qsizetype cells) {
    return double(rows) * double(columns) - double(cells) <=
           double(std::max(maximumCells, maximumCellsPerCell * cells));
}

} // namespace TableFill
