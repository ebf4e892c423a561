/*
 * Synthesizes a short chime as a WAV image in memory and loops it through QSoundEffect. The first
 * Start runs Prepare, which writes the bytes to a temporary file and points the effect at it;
 * later starts reuse that effect. What was asked for is recorded in playing_, separately from
 * whether an effect exists.
 */
#include "channels/panels/value_alarm_sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "foundation/byte_image.h"

namespace {

template <typename T>
void AppendLe(QByteArray& out, T v) {
  uint8_t bytes[sizeof v];
  byte_image::PutLe<T>(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

AlarmSound& AlarmSound::Instance() {
  static AlarmSound sound;
  return sound;
}

AlarmSound::AlarmSound() = default;
AlarmSound::~AlarmSound() = default;

QByteArray AlarmSound::WavBytes() {
  constexpr int kRate = 22050;
  constexpr int kToneSamples = kRate * 25 / 100;   // 0.25 s chime
  constexpr int kTotalSamples = kRate * 60 / 100;  // then silence up to 0.6 s
  QByteArray pcm;
  pcm.reserve(kTotalSamples * 2);
  for (int i = 0; i < kTotalSamples; ++i) {
    double s = 0;
    if (i < kToneSamples) {
      const double t = double(i) / kRate;
      // The ramp over the first 200 samples, about 9 ms, brings the tone up from zero without a
      // click; the exponential lets it fade to about a tenth by 0.25 s.
      const double envelope = std::exp(-t * 9.0) * std::min(1.0, i / 200.0);
      s = envelope *
          (0.6 * std::sin(2 * std::numbers::pi * 880 * t) + 0.3 * std::sin(2 * std::numbers::pi * 1320 * t));
    }
    AppendLe<int16_t>(pcm, int16_t(std::lround(s * 24000)));
  }
  QByteArray wav("RIFF");
  // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data header make 36.
  AppendLe<uint32_t>(wav, uint32_t(36 + pcm.size()));
  wav.append("WAVEfmt ");
  AppendLe<uint32_t>(wav, 16);
  AppendLe<uint16_t>(wav, 1);  // PCM
  AppendLe<uint16_t>(wav, 1);  // mono
  AppendLe<uint32_t>(wav, kRate);
  AppendLe<uint32_t>(wav, kRate * 2);
  AppendLe<uint16_t>(wav, 2);
  AppendLe<uint16_t>(wav, 16);
  wav.append("data");
  AppendLe<uint32_t>(wav, uint32_t(pcm.size()));
  wav.append(pcm);
  return wav;
}

bool AlarmSound::Prepare() {
  // Setup is tried once; later calls report only whether that try left an effect.
  if (prepared_) return !effect_.isNull();
  prepared_ = true;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QMediaDevices::audioOutputs().isEmpty()) return false;  // silent: no output
  // QSoundEffect plays files and resources only: the chime goes to a temporary file of the
  // session's temporary folder, removed when the program ends.
  file_ = new QTemporaryFile(QDir::temp().filePath(QStringLiteral("transducer-alarm-XXXXXX.wav")), app);
  // The flush matters because the effect opens the file by its name, not through this object.
  if (!file_->open() || file_->write(WavBytes()) < 0 || !file_->flush()) {
    delete file_;
    return false;
  }
  effect_ = new QSoundEffect(app);
  effect_->setSource(QUrl::fromLocalFile(file_->fileName()));
  effect_->setLoopCount(QSoundEffect::Infinite);
  return true;
}

void AlarmSound::Start() {
  if (playing_) return;
  playing_ = true;
  if (Prepare()) effect_->play();
}

void AlarmSound::Stop() {
  if (!playing_) return;
  playing_ = false;
  if (effect_) effect_->stop();
}
