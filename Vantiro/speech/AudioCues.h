#pragma once

#include <QString>

// The short cue sounds that mark the steps of a request: "Submarine", "Blow", "Funk", "Glass"
// and "Basso", shipped with the application.
class AudioCues {
public:
    // Starts the named cue on a thread of the cues' own and returns at once; a cue does not wait
    // for or cut an earlier one, and cues start in the order asked for.
    // A name without a sound prints "System sound not found: " and the name.
    static void play(const QString& name);
};
