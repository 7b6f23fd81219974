/*
 * Probes the ALSA sequencer by opening it once and closing it again, and swaps ALSA's error
 * printer for a function that drops every message.
 */
#include "platform/alsa.hpp"

#include <alsa/asoundlib.h>

namespace tamrix::platform {

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa_messages() { (void)snd_lib_error_set_handler(ignore_alsa_message); }

bool alsa_sequencer_present() {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) != 0) return false;
  snd_seq_close(seq);
  return true;
}

}  // namespace tamrix::platform
