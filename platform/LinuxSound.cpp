#include "platform/LinuxSound.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <malloc.h>
#include <QtEndian>

namespace Platform {

// ---------------------------------------------------------------- WAV

namespace {

quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }
quint16 le16(const char *p) { return qFromLittleEndian<quint16>(p); }

} // namespace

std::optional<SoundClip> ParseWav(const QByteArray &file)
{
    auto clip = ParseWavInPlace(file);
    if (clip)
        clip->frames = QByteArray(clip->frames.constData(), clip->frames.size()); // its own copy
    return clip;
}

std::optional<SoundClip> ParseWavInPlace(const QByteArray &file)
{
    const char *d = file.constData();
    const qsizetype size = file.size();
    if (size < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    SoundClip clip;
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= size;) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype length = le32(d + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = std::min(length, size - body);
        if (id == "fmt ") {
            if (available < 16 || le16(d + body) != 1) // plain PCM only
                return std::nullopt;
            clip.channels = le16(d + body + 2);
            clip.sampleRate = int(le32(d + body + 4));
            clip.bitsPerSample = le16(d + body + 14);
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            if ((clip.bitsPerSample != 8 && clip.bitsPerSample != 16) || clip.channels < 1 || clip.channels > 2
                || clip.sampleRate < 4000 || clip.sampleRate > 192000)
                return std::nullopt;
            const int frameBytes = clip.channels * clip.bitsPerSample / 8;
            // A torn last frame is left out.
            clip.frames = QByteArray::fromRawData(d + body, available - available % frameBytes);
            return clip;
        }
        at = body + length + (length & 1); // chunks are padded to an even length
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- ALSA, opened for each sound

namespace {

// libasound's own complaints (no card, no server) would go to the operator's terminal.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

struct AlsaFunctions {
    decltype(&snd_pcm_open) open = nullptr;
    decltype(&snd_pcm_set_params) setParams = nullptr;
    decltype(&snd_pcm_writei) writei = nullptr;
    decltype(&snd_pcm_wait) wait = nullptr;
    decltype(&snd_pcm_recover) recover = nullptr;
    decltype(&snd_pcm_delay) delay = nullptr;
    decltype(&snd_pcm_drop) drop = nullptr;
    decltype(&snd_pcm_close) close = nullptr;
    decltype(&snd_config_update_free_global) freeConfig = nullptr;
};

class Alsa : public AlsaFunctions {
public:
    // Opened for each sound and let go once it has played: its code and configuration are not
    // kept for the next sound, minutes away. Not retried once missing.
    bool load()
    {
        if (lib_)
            return true;
        if (missing_)
            return false;
        lib_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) {
            missing_ = true;
            return false;
        }
        if (!bindAll()) {
            missing_ = true;
            unload();
            return false;
        }
        return true;
    }

    // No device is open here: the configuration goes, with the plugins it loaded, then the
    // library, and the memory they held is given back.
    void unload()
    {
        if (!lib_)
            return;
        if (freeConfig)
            freeConfig();
        static_cast<AlsaFunctions &>(*this) = {};
        dlclose(std::exchange(lib_, nullptr));
        malloc_trim(0);
    }

private:
    bool bindAll()
    {
        const auto bind = [this](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib_, name));
            return fn != nullptr;
        };
        decltype(&snd_lib_error_set_handler) errors = nullptr;
        if (!bind(errors, "snd_lib_error_set_handler"))
            return false;
        errors(quietAlsa);
        return bind(setParams, "snd_pcm_set_params") && bind(writei, "snd_pcm_writei") && bind(wait, "snd_pcm_wait")
            && bind(recover, "snd_pcm_recover") && bind(delay, "snd_pcm_delay") && bind(drop, "snd_pcm_drop")
            && bind(close, "snd_pcm_close") && bind(freeConfig, "snd_config_update_free_global")
            && bind(open, "snd_pcm_open");
    }

    bool missing_ = false;
    void *lib_ = nullptr;
};

} // namespace

struct SoundPlayer::Shared {
    std::mutex mutex;
    std::condition_variable wake;     // a clip to play, or stop
    std::condition_variable finished; // the thread has ended
    std::optional<SoundClip> pending;
    bool stop = false;
    bool done = false;
    bool abandoned = false; // the player has gone without waiting for the thread

    bool interrupted() // mutex held
    {
        return stop || pending.has_value();
    }
};

namespace {

using Shared = SoundPlayer::Shared;
using namespace std::chrono_literals;

bool interrupted(Shared &s)
{
    const std::lock_guard lock(s.mutex);
    return s.interrupted();
}

// Write the clip in the device's own time, never blocking for more than a short wait, so that
// a new clip or the player's end is seen at once.
void writeAll(const Alsa &alsa, snd_pcm_t *pcm, const SoundClip &clip, Shared &s)
{
    const int frameBytes = clip.channels * clip.bitsPerSample / 8;
    const char *at = clip.frames.constData();
    snd_pcm_uframes_t left = snd_pcm_uframes_t(clip.frames.size() / frameBytes);
    while (left > 0 && !interrupted(s)) {
        const snd_pcm_sframes_t n = alsa.writei(pcm, at, std::min<snd_pcm_uframes_t>(left, 1024));
        if (n == -EAGAIN) {
            alsa.wait(pcm, 50);
        } else if (n < 0) {
            if (alsa.recover(pcm, int(n), 1) < 0)
                return;
        } else {
            at += n * frameBytes;
            left -= snd_pcm_uframes_t(n);
        }
    }
    // What the device still holds plays out, unless something new comes first.
    std::unique_lock lock(s.mutex);
    for (;;) {
        snd_pcm_sframes_t queued = 0;
        if (s.interrupted() || alsa.delay(pcm, &queued) < 0 || queued <= 0)
            return;
        const auto wait = std::min<std::chrono::milliseconds>(20ms, std::chrono::milliseconds(1 + queued * 1000 / clip.sampleRate));
        s.wake.wait_for(lock, wait, [&s] { return s.interrupted(); });
    }
}

void playOne(const Alsa &alsa, const SoundClip &clip, Shared &s)
{
    snd_pcm_t *pcm = nullptr;
    if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return; // no device, or it is busy: no sound
    const snd_pcm_format_t format = clip.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (alsa.setParams(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(clip.channels), unsigned(clip.sampleRate),
                       1, 100000)
        == 0)
        writeAll(alsa, pcm, clip, s);
    alsa.drop(pcm);
    alsa.close(pcm);
}

void playLoop(const std::shared_ptr<Shared> &shared)
{
    Shared &s = *shared;
    Alsa alsa;
    for (;;) {
        SoundClip clip;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&s] { return s.interrupted(); });
            if (s.stop)
                break;
            clip = std::move(*s.pending);
            s.pending.reset();
        }
        if (!alsa.load())
            continue; // no sound library: requests are taken and dropped
        playOne(alsa, clip, s);
        if (!interrupted(s))
            alsa.unload(); // a clip that comes at once is played without reopening the library
    }
    // Under the lock: the player's end waits for it, and a thread it has given up on keeps the
    // library (the process may be ending).
    const std::lock_guard lock(s.mutex);
    if (!s.abandoned)
        alsa.unload();
    s.done = true;
    s.finished.notify_all();
}

} // namespace

SoundPlayer::SoundPlayer() : shared_(std::make_shared<Shared>()) {}

SoundPlayer::~SoundPlayer()
{
    if (!thread_.joinable())
        return;
    std::unique_lock lock(shared_->mutex);
    shared_->stop = true;
    shared_->wake.notify_all();
    // A device or sound server that does not answer keeps the thread, never the program: after a
    // short wait the thread is left to end with the process, holding its own share of the state.
    const bool ended = shared_->finished.wait_for(lock, 300ms, [this] { return shared_->done; });
    shared_->abandoned = !ended;
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

void SoundPlayer::play(SoundClip clip)
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->pending = std::move(clip);
    }
    if (!thread_.joinable())
        thread_ = std::thread(playLoop, shared_);
    shared_->wake.notify_all();
}

} // namespace Platform
