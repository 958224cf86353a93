#pragma once
// Sound on Linux: the program's embedded WAV clips played through ALSA on a thread of ours.
// libasound is opened for each sound and let go once it has played: nothing of it is loaded at
// start-up or kept between sounds. Where there is no library, no device or no sound server,
// nothing is played and nothing is printed. No call blocks the caller, and destroying the
// player never waits long for the device.
#include <memory>
#include <optional>
#include <thread>
#include <QByteArray>

namespace Platform {

// A PCM clip: what a WAV file's "fmt " and "data" chunks say.
struct SoundClip {
    int bitsPerSample = 0; // 8 (unsigned) or 16 (signed, little-endian)
    int channels = 0;
    int sampleRate = 0;
    QByteArray frames; // interleaved samples, whole frames only
};

// Uncompressed PCM WAV, 8 or 16 bits, 1 or 2 channels; anything else gives nothing.
std::optional<SoundClip> ParseWav(const QByteArray &file);
// The same, the clip's frames left where they lie in `file`, which must outlive the clip (the
// program's own embedded sounds: no copy of them is made).
std::optional<SoundClip> ParseWavInPlace(const QByteArray &file);

class SoundPlayer {
public:
    SoundPlayer();
    ~SoundPlayer(); // stops the sound; waits at most a fraction of a second for the device
    SoundPlayer(const SoundPlayer &) = delete;
    SoundPlayer &operator=(const SoundPlayer &) = delete;

    // Start playing and return at once; a clip still playing is cut short.
    void play(SoundClip clip);

    struct Shared; // the state the playing thread shares with us, outliving us if it must

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_; // started by the first play
};

} // namespace Platform
