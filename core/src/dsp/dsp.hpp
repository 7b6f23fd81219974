#pragma once
// The signal-processing primitives of the analysis, all in one include.
#include "dsp/autocorr.hpp"
#include "dsp/band_spectrogram.hpp"
#include "dsp/fft.hpp"
#include "dsp/hpss.hpp"
#include "dsp/moving.hpp"
#include "dsp/peaks.hpp"
#include "dsp/round.hpp"
#include "dsp/smooth.hpp"
#include "dsp/stats.hpp"
#include "dsp/tempo_estimate.hpp"
