#pragma once

#include <expected>
#include <memory>

#include "../../error.h"
#include "../speech.h"

namespace murra::gtk {

// Speech through speech-dispatcher, the desktop's speech service on Linux:
// its client library is loaded when speech is first opened, so a program
// that never reads aloud neither loads it nor needs it installed, and its
// absence is told to the user with what to install. The service speaks with
// whichever synthesizer the desktop set up (espeak-ng in Debian, which
// speaks Mandarin). The library's notices come on a thread of its own and
// are handed to the main loop.
class GtkSpeech;

std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError> open_gtk_speech(
    platform::SpeechEvents& events);

// speech-dispatcher's rate and volume, both -100..100, for an utterance's
// rate (0.5..2, logarithmic, so that 0.5 and 2 are equally far from normal)
// and volume (0..1).
int dispatcher_rate(double rate);
int dispatcher_volume(double volume);

}  // namespace murra::gtk
