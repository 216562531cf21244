/*
 * Changes the sample rate of mono float audio with libsamplerate, keeping the filter's state
 * between calls so that a stream can be fed in buffers of any length. process() and flush() both
 * go through run(), which appends to the output; flush() marks the end of the stream, so it comes
 * last.
 */
#include "VTSTT/Resampler.h"

#include <samplerate.h>

#include <stdexcept>

struct Resampler::State {
    SRC_STATE* src = nullptr;
};

Resampler::Resampler(int inputRate, int outputRate)
    : m_state(std::make_unique<State>()), m_ratio(static_cast<double>(outputRate) / inputRate) {
    int error = 0;
    m_state->src = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    if (!m_state->src)
        throw std::runtime_error(src_strerror(error));
}

Resampler::~Resampler() {
    if (m_state->src)
        src_delete(m_state->src);
}

void Resampler::process(const float* input, long frames, std::vector<float>& output) {
    run(input, frames, false, output);
}

void Resampler::flush(std::vector<float>& output) {
    run(nullptr, 0, true, output);
}

void Resampler::run(const float* input, long frames, bool endOfInput, std::vector<float>& output) {
    // The filter may hold back samples; loop until it has taken all input (and, at the end, given all).
    static const float none = 0.0f;
    SRC_DATA data{};
    // flush() passes null; a valid address stands in for it while the frame count stays 0.
    data.data_in = input ? input : &none;
    data.input_frames = frames;
    data.src_ratio = m_ratio;
    data.end_of_input = endOfInput ? 1 : 0;
    for (;;) {
        // Room for one round: 1024 frames from 48000 to 16000 give 341 + 256 = 597, and a flush
        // gets 256 each time.
        const long room = static_cast<long>(frames * m_ratio) + 256;
        const std::size_t offset = output.size();
        output.resize(offset + static_cast<std::size_t>(room));
        data.data_out = output.data() + offset;
        data.output_frames = room;
        if (src_process(m_state->src, &data) != 0) {
            // On an error this round's room is cut off again, while the output of earlier rounds
            // stays.
            output.resize(offset);
            return;
        }
        output.resize(offset + static_cast<std::size_t>(data.output_frames_gen));
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames == 0 && (!endOfInput || data.output_frames_gen == 0))
            return;
    }
}
