#!/usr/bin/env bash
# Makes the cue sounds with sox (-R: the same files on every run): 44.1 kHz, 16-bit mono WAV, short fades so that no cue clicks.
set -euo pipefail
cd "$(dirname "$0")"
fmt=(-r 44100 -c 1 -b 16)
# A sonar ping: listening starts.
sox -R -n "${fmt[@]}" Submarine.wav synth 0.7 sine 988 fade q 0.005 0.7 0.6 vol 0.5
# A soft rising breath: the request is on its way.
sox -R -n "${fmt[@]}" Blow.wav synth 0.45 pinknoise lowpass 1800 highpass 300 fade h 0.15 0.45 0.25 norm -6
# Two falling notes: nothing to do.
sox -R -n "${fmt[@]}" Funk.wav synth 0.3 triangle 392:262 fade q 0.005 0.3 0.05 vol 0.45
# A bright two-tone chime: done.
sox -R -n "${fmt[@]}" Glass.wav synth 0.8 sine 1568 synth 0.8 sine mix 2349 fade q 0.002 0.8 0.75 vol 0.4
# A low thud: an error was reported.
sox -R -n "${fmt[@]}" Basso.wav synth 0.5 sine 110 fade q 0.005 0.5 0.4 vol 0.7
