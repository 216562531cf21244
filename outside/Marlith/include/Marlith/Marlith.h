#pragma once

#include <QString>

namespace Marlith {

// The HTML of the note in front: the body of the most recently changed note in the notes store
// (the same store the add-note action writes). Empty when there is none or it cannot be read;
// never throws.
QString read();

} // namespace Marlith
