#pragma once

#include <memory>
#include <vector>

// Mono sample-rate conversion that keeps its state from one buffer to the next (libsamplerate).
class Resampler {
public:
    Resampler(int inputRate, int outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the converted samples of `input` to `output`.
    void process(const float* input, long frames, std::vector<float>& output);
    // Appends what the filter still holds; the resampler is then spent.
    void flush(std::vector<float>& output);

private:
    void run(const float* input, long frames, bool endOfInput, std::vector<float>& output);
    struct State;
    std::unique_ptr<State> m_state;
    double m_ratio;
};
