#include "platform/platform.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// One opened music stream. Only SDL_mixer's music channel plays it, so the channel numbers
// of the calls are accepted and otherwise ignored.
struct FSOUND_STREAM {
  Mix_Music* m_music;
  bool m_loop;
  unsigned int m_startMs;  // where the next play starts
  FSOUND_STREAM* m_next;   // the stream opened before this one
};

namespace {

enum class AudioState { kClosed, kDevice, kSilent, kFailed };

AudioState g_audio = AudioState::kClosed;
char g_problem[256];                 // why the last open failed, when the file is there
bool g_hasProblem = false;
FSOUND_STREAM* g_playing = nullptr;  // the stream last started on the music channel
FSOUND_STREAM* g_opened = nullptr;   // every opened stream, newest first; freed at exit

// Halts the music before the process tears down, so SDL's mixing thread stops touching the
// stream while exit handlers and static destructors run.
void audio_shutdown() {
  if (g_audio == AudioState::kDevice || g_audio == AudioState::kSilent) {
    Mix_HaltMusic();
    // The interface never closes a stream, so the streams live until the mixer goes.
    while (g_opened != nullptr) {
      FSOUND_STREAM* next = g_opened->m_next;
      Mix_FreeMusic(g_opened->m_music);
      std::free(g_opened);
      g_opened = next;
    }
    Mix_CloseAudio();
    Mix_Quit();
  }
  SDL_Quit();
  g_playing = nullptr;
  g_audio = AudioState::kFailed;
}

// The sound system's libraries report a missing sound card and the MP3 decoder reports
// what it thinks of a file, eight lines and more, straight to standard error. While the
// layer calls into them, standard error goes to /dev/null; the layer says what matters in
// a line of its own. Returns the saved descriptor for unmuffle, or -1.
int muffle_stderr() {
  std::fflush(stderr);
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return -1;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 2) < 0) {
    if (null >= 0) close(null);
    close(saved);
    return -1;
  }
  close(null);
  return saved;
}

void unmuffle_stderr(int saved) {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
}

bool open_mixer(int mixrate) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(mixrate, MIX_DEFAULT_FORMAT, 2, 4096) != 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

// Opens the mixer on the real sound device; when there is none, on SDL's silent "dummy"
// device, so that music files are still opened and decoded (and a bad file is still found
// out) on machines without sound.
void audio_open(int mixrate) {
  if (g_audio != AudioState::kClosed) return;
  g_audio = AudioState::kFailed;
  // The program installs no signal handlers of its own (compiled span routines keep data
  // below the stack pointer), so SDL must not install any either.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (mixrate <= 0) mixrate = MIX_DEFAULT_FREQUENCY;
  char why[160] = "";
  const int saved = muffle_stderr();
  if (open_mixer(mixrate)) {
    g_audio = AudioState::kDevice;
  } else {
    std::snprintf(why, sizeof why, "%s", SDL_GetError());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (open_mixer(mixrate)) g_audio = AudioState::kSilent;
  }
  if (g_audio == AudioState::kDevice || g_audio == AudioState::kSilent) {
    Mix_Init(MIX_INIT_MP3);
  }
  unmuffle_stderr(saved);
  if (g_audio != AudioState::kDevice) {
    std::fprintf(stderr, "No sound device could be opened (%s): playing without sound.\n",
                 why[0] ? why : SDL_GetError());
  }
  std::atexit(audio_shutdown);
}

bool audio_usable() { return g_audio == AudioState::kDevice || g_audio == AudioState::kSilent; }

}  // namespace

bool FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags) {
  (void)maxsoftwarechannels;
  (void)flags;
  audio_open(mixrate);
  return g_audio == AudioState::kDevice;
}

namespace {

// Loads the music of a regular file only. A FIFO without a writer (or a device) would block
// the decoder's open for ever before the first frame, so the file is opened without
// blocking and checked first; the decoder then reads from that same descriptor. It decodes
// the first frames to learn the format, so an unreadable or undecodable file fails here.
// Any failure but a missing file records its reason for platform_music_problem.
void set_problem(const char* format, const char* detail) {
  std::snprintf(g_problem, sizeof g_problem, format, detail);
  g_hasProblem = true;
}

Mix_Music* load_regular_file(const char* filename) {
  const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) set_problem("%s", std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    set_problem("%s", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    set_problem("%s", S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    close(fd);
    return nullptr;
  }
  if (st.st_size == 0) {
    set_problem("%s", "it is empty");
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    set_problem("%s", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  SDL_RWops* rw = SDL_RWFromFP(file, SDL_TRUE);
  if (rw == nullptr) {
    set_problem("%s", SDL_GetError());
    std::fclose(file);
    return nullptr;
  }
  const int saved = muffle_stderr();
  Mix_Music* music = Mix_LoadMUS_RW(rw, 1);  // frees rw (and closes the file) on failure too
  unmuffle_stderr(saved);
  // The decoder's own error strings ("ModPlug_Load failed", "I am done with this track")
  // say nothing to a user.
  if (music == nullptr) set_problem("%s", "the decoder finds no MP3 audio in it");
  return music;
}

}  // namespace

FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* filename, unsigned int mode, int length) {
  (void)length;
  g_hasProblem = false;
  if (filename == nullptr) return nullptr;
  audio_open(MIX_DEFAULT_FREQUENCY);
  if (!audio_usable()) {
    struct stat st;
    if (stat(filename, &st) == 0) set_problem("the sound library does not start (%s)", SDL_GetError());
    return nullptr;
  }
  Mix_Music* music = load_regular_file(filename);
  if (music == nullptr) return nullptr;
  if (Mix_GetMusicType(music) != MUS_MP3) {
    set_problem("%s", "it holds audio of another kind than MP3");
    Mix_FreeMusic(music);
    return nullptr;
  }
  auto* stream = static_cast<FSOUND_STREAM*>(std::malloc(sizeof(FSOUND_STREAM)));
  if (stream == nullptr) {
    set_problem("%s", "out of memory");
    Mix_FreeMusic(music);
    return nullptr;
  }
  stream->m_music = music;
  stream->m_loop = (mode & FSOUND_LOOP_NORMAL) != 0;
  stream->m_startMs = 0;
  stream->m_next = g_opened;
  g_opened = stream;
  return stream;
}

const char* platform_music_problem() { return g_hasProblem ? g_problem : nullptr; }

bool FSOUND_Stream_SetPosition(FSOUND_STREAM* stream, unsigned int position) {
  if (stream == nullptr) return false;
  stream->m_startMs = position;
  if (stream == g_playing && Mix_PlayingMusic()) {
    return Mix_SetMusicPosition(position / 1000.0) == 0;
  }
  return true;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream) {
  if (stream == nullptr || !audio_usable()) return -1;
  const int loops = stream->m_loop ? -1 : 0;
  if (Mix_FadeInMusicPos(stream->m_music, loops, 0, stream->m_startMs / 1000.0) != 0) return -1;
  g_playing = stream;
  return channel < 0 ? 0 : channel;
}

uint32_t GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void platform_fatal(const char* caption, const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  std::exit(-1);
}
