// The alarm sound of the value displays: a short chime (the desktop's "asterisk" notice) looped
// while a value is outside its limits. One per process, GUI thread only.
// The WAV is built into the program; it plays through Qt Multimedia and stays silent where there
// is no audio output. The requested state (IsPlaying) is kept either way.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSoundEffect>
#include <QTemporaryFile>

class AlarmSound {
 public:
  static AlarmSound& Instance();

  void Start();  // starts looping; nothing when it already plays
  void Stop();
  bool IsPlaying() const { return playing_; }

  // The bundled chime: 16-bit mono PCM WAV, 22,050 Hz, about 0.6 s (a tone and a pause).
  static QByteArray WavBytes();

 private:
  AlarmSound();
  ~AlarmSound();
  bool Prepare();

  bool playing_ = false;
  bool prepared_ = false;
  // Both belong to the application object, so they go before Qt Multimedia is shut down.
  QPointer<QTemporaryFile> file_;
  QPointer<QSoundEffect> effect_;
};
