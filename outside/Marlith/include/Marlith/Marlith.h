#pragma once

#include <QString>

namespace Marlith {

// The HTML of the note in front: the most recently changed note of the assistant's notes folder
// (one HTML file per note under "Vantiro/notes" in the user's data folder). Empty when there is
// none or it cannot be read; never throws.
QString read();

} // namespace Marlith
