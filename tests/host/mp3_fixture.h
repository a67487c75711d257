// Small music files for tests: a valid MPEG-1 Layer III stream of silent frames, and files
// that are not MP3 at all.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Frames of 1152 samples at 44100 Hz, 128 kbit/s, mono, no CRC. Each frame is 417 bytes:
// the four header bytes and all-zero side information and main data, which decode to
// silence.
inline std::vector<uint8_t> silent_mp3(int frames) {
  constexpr size_t kFrameBytes = 144 * 128000 / 44100;  // 417
  std::vector<uint8_t> data(kFrameBytes * static_cast<size_t>(frames), 0);
  for (int f = 0; f < frames; ++f) {
    uint8_t* frame = data.data() + kFrameBytes * static_cast<size_t>(f);
    frame[0] = 0xFF;  // frame sync
    frame[1] = 0xFB;  // sync, MPEG-1, Layer III, no CRC
    frame[2] = 0x90;  // 128 kbit/s, 44100 Hz, no padding
    frame[3] = 0xC0;  // mono
  }
  return data;
}

// Bytes that no decoder takes for MP3 (text with no frame sync anywhere).
inline std::vector<uint8_t> not_mp3() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "this is a text file and not a stream of music. ";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// An ID3v2 tag, which makes the file pass for MP3, followed by noise with no frame in it:
// the decoder searches it and gives up, saying so on standard error.
inline std::vector<uint8_t> id3_then_noise() {
  std::vector<uint8_t> data = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16};
  data.resize(data.size() + 16, 0);  // the tag's 16 bytes of content
  uint32_t x = 0x12345678u;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1664525u + 1013904223u;
    uint8_t b = static_cast<uint8_t>(x >> 24);
    if (b == 0xFF) b = 0x7F;  // never a frame sync
    data.push_back(b);
  }
  return data;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}
