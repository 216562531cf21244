/*
 * Describes the sherpa-onnx C interface as plain structures and function pointers, so that the
 * engine can be bound at run time with dlopen. Settings go in through OfflineRecognizerConfig,
 * which holds the feature, model and language-model parts by value, and text comes back through
 * OfflineRecognizerResult. loadApi fills Api from the library's symbols. A recogniser is made from
 * a configuration, a stream from the recogniser and a result from a decoded stream; each of the
 * three has its own Destroy function in Api.
 */
#pragma once

// Our declarations of the part of the offline-recognition C API of libsherpa-onnx-c-api.so that
// we call, written for version 1.13.4 only: the structures are passed by address, so their
// layouts must be exactly that version's (the library's version string is checked at load).
// Zero-filled fields take the library's defaults.

#include <cstdint>

namespace sherpa {

// Compared as a whole string, so even "1.13.5" is refused. Before changing it, compare every
// structure below, field by field, with the new version's own.
inline constexpr const char* kVersion = "1.13.4";

struct FeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

// Stands in for several three-path structures: the binary layout depends on the number and type of
// the fields, not on their names.
struct ThreeFiles { // transducer: encoder, decoder, joiner
    const char* a;
    const char* b;
    const char* c;
};
struct OneFile {
    const char* model;
};

// On a 64-bit build the four pointers take 32 bytes and the three integers 12, padded to 48. A
// field added, dropped or moved shifts whatever follows this structure in OfflineModelConfig.
struct WhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language; // "" or none: detect
    const char* task;     // "transcribe" or "translate"
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct CanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};
struct CohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};
struct TwoFiles {
    const char* encoder;
    const char* decoder;
};
struct MoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};
struct LMConfig {
    const char* model;
    float scale;
};
struct SenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};
struct FunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};
struct Qwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

// The Whisper engine fills whisper, tokens, num_threads and provider; the other members stay zero
// but must be declared, because they hold the later fields in place. With 8-byte pointers, whisper
// starts at 24 + 8 + 8 = 40 and tokens at 40 + 48 + 8 = 96.
struct OfflineModelConfig {
    ThreeFiles transducer;
    OneFile paraformer;
    OneFile nemo_ctc;
    WhisperModelConfig whisper;
    OneFile tdnn;
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SenseVoiceModelConfig sense_voice;
    MoonshineModelConfig moonshine;
    TwoFiles fire_red_asr;
    OneFile dolphin;
    OneFile zipformer_ctc;
    CanaryModelConfig canary;
    OneFile wenet_ctc;
    OneFile omnilingual;
    OneFile medasr;
    FunASRNanoModelConfig funasr_nano;
    OneFile fire_red_asr_ctc;
    Qwen3ASRModelConfig qwen3_asr;
    CohereTranscribeModelConfig cohere_transcribe;
};

struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// Holds bare pointers and owns no string, so whoever fills it keeps the strings alive at least
// until the call that receives it returns.
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    LMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

// The library owns this memory. Text and language must be copied out before
// DestroyOfflineRecognizerResult, and either pointer is tested for null before it is read.
struct OfflineRecognizerResult {
    const char* text;
    float* timestamps;
    int32_t count;
    const char* tokens;
    const char* const* tokens_arr;
    const char* json;
    const char* lang;
    const char* emotion;
    const char* event;
    float* durations;
    float* ys_log_probs;
    const float* segment_timestamps;
    const float* segment_durations;
    const char* segment_texts;
    const char* const* segment_texts_arr;
    int32_t segment_count;
};

struct OfflineRecognizer; // opaque
struct OfflineStream;     // opaque

// The functions, looked up by these names.
struct Api {
    const char* (*GetVersionStr)();
    const OfflineRecognizer* (*CreateOfflineRecognizer)(const OfflineRecognizerConfig*);
    // Changes the settings of an existing recogniser, which lets one loaded model serve different
    // languages and tasks from decode to decode.
    void (*OfflineRecognizerSetConfig)(const OfflineRecognizer*, const OfflineRecognizerConfig*);
    void (*DestroyOfflineRecognizer)(const OfflineRecognizer*);
    const OfflineStream* (*CreateOfflineStream)(const OfflineRecognizer*);
    void (*DestroyOfflineStream)(const OfflineStream*);
    // The length n counts float samples, not bytes.
    void (*AcceptWaveformOffline)(const OfflineStream*, int32_t sampleRate, const float* samples, int32_t n);
    void (*DecodeOfflineStream)(const OfflineRecognizer*, const OfflineStream*);
    const OfflineRecognizerResult* (*GetOfflineStreamResult)(const OfflineStream*);
    void (*DestroyOfflineRecognizerResult)(const OfflineRecognizerResult*);
};

} // namespace sherpa
