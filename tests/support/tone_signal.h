// The tone discs' signal: every chapter carries its own sine, so where a
// chapter begins can be found in decoded audio, whatever the muxer's lead.
// Header-only: the library's and the command's tests both measure with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tone_signal {

constexpr int kRate = 48000;

// The strength of hz in count samples of s from `from` (mono, kRate).
inline double Power(const std::vector<int16_t>& s, size_t from, size_t count, double hz) {
    const double w = 2 * M_PI * hz / kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        re += s[from + i] * std::cos(w * static_cast<double>(i));
        im += s[from + i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
}

// Where the tone changes from `from` Hz to `to` Hz within a second of
// `around` (seconds): the first 20 ms window, in 1 ms steps, in which the
// new tone is the stronger, at its centre. -1 when it does not change.
inline double ToneChange(const std::vector<int16_t>& s, double around, double from, double to) {
    constexpr size_t kWindow = 960, kStep = 48;
    const double first = std::max(0.0, around - 1.0) * kRate;
    for (size_t at = static_cast<size_t>(first); at + kWindow < s.size() && at < (around + 1.0) * kRate; at += kStep)
        if (Power(s, at, kWindow, to) > Power(s, at, kWindow, from)) return (at + kWindow / 2.0) / kRate;
    return -1;
}

}  // namespace tone_signal
