/*
 * Fetches the newest note's body from the current notes store.
 */
#include "Marlith/Marlith.h"

#include "platform/NotesStore.h"

namespace Marlith {

QString read() {
    return NotesStore::current()->newestNoteBody();
}

} // namespace Marlith
