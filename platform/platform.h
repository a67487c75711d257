// The platform layer: the music calls, the millisecond clock and the fatal message box.
// The music calls keep the names and arguments of the sound library the demo was written
// for; they are implemented on SDL2_mixer.
#pragma once
#include <cstdint>

struct FSOUND_STREAM;

// Mixing rate in Hz, software channel count, flags. Returns true when audio output works.
bool FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags);
// Opens a music file as a stream; null when it is missing, unreadable or undecodable.
// mode 2 (FSOUND_LOOP_NORMAL) makes the stream loop.
FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* filename, unsigned int mode, int length);
// Why the last FSOUND_Stream_OpenFile returned null although its file is there ("it is
// empty", "it is a directory", what the decoder said, ...); null when that open succeeded
// or the file does not exist.
const char* platform_music_problem();
// Moves the stream to position (milliseconds from its start).
bool FSOUND_Stream_SetPosition(FSOUND_STREAM* stream, unsigned int position);
// Plays the stream on a channel; returns the channel or -1.
int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream);

constexpr unsigned int FSOUND_LOOP_NORMAL = 2;

// Milliseconds from a monotonic clock (wraps after 49.7 days like the original call).
uint32_t GetTickCount();

// Shows a fatal error (caption and text on standard error) and ends the process with
// exit status -1. Exit handlers run.
[[noreturn]] void platform_fatal(const char* caption, const char* text);
