#pragma once
// The Linux sound system's MIDI side (ALSA), as far as the program looks at it itself.

namespace tamrix::platform {

// Silences the messages ALSA prints to standard error when a device is missing; the program
// reports the MIDI state itself.
void quiet_alsa_messages();

// Whether the ALSA sequencer can be opened (a MIDI client on it can be made).
bool alsa_sequencer_present();

}  // namespace tamrix::platform
