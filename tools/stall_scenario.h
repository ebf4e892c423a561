// The stall scenario of the measuring program on a device that does not answer: channel 1 of a
// given decoder type gets a SilentDecoder (tools/silent_decoder.h) in place of the
// factory's, the main window opens it (the transducer's service information comes while the
// registry's file stalls, tools/held_hive_reads.h: the corrections stored for the transducer are
// read with it), every channel dialog is opened (and its device buttons pressed) and closed, and
// the program's window is closed. A StallProbe notes the longest stall of the GUI thread in each
// step. Shared by the stall test and its bench; no test framework.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/dialogs/calibration_dialog.h"
#include "channels/recording/host.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_codes.h"
#include "decoders/multi_component_types.h"
#include "decoders/service_info.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tools/held_hive_reads.h"
#include "tools/silent_decoder.h"
#include "tools/stall_probe.h"
#include "transducer/channel_window_factory.h"
#include "transducer/main_form.h"

namespace stalltest {

struct StepStall {
  std::string step;
  std::chrono::milliseconds longest{0};
  testsupport::StallCause cause;  // the GUI thread's CPU and wait for a core in it
};

// A transducer block the window decodes as ready: one-component (degree 9, multiplier 6) or, for
// the six-component windows, version 1 with six components of the same code.
inline ServiceInfoBytes ReadyBlock(bool multi) {
  if (!multi) {
    SingleServiceInfo info;
    info.purpose = 1;
    info.type = 6;
    info.code = {9, 6};
    return EncodeServiceInfo(info);
  }
  MultiServiceInfoV1 info;
  for (auto& c : info.components) c = {9, 6};
  return EncodeServiceInfo(info);
}

// Lets the GUI thread's event loop run for ms milliseconds (a test's or bench's wait).
inline void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class Scenario {
 public:
  // timeout: how long each silent request waits; answers: the opening and the identification
  // answer at once (else the device is silent from the start).
  Scenario(int decoderType, std::chrono::milliseconds timeout, bool answers)
      : type_(decoderType), timeout_(timeout), answers_(answers) {
    previousBoxes_ = platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      return (r.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    previousModal_ = platform::SetModalDialogHandler([this](QDialog& d) { return RunDialog(d); });
  }
  ~Scenario() {
    Unplug();
    platform::SetModalDialogHandler(previousModal_);
    platform::SetMessageBoxHandler(previousBoxes_);
  }
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // The main window's options with the silent channel's factory.
  transducer::MainFormOptions Options(transducer::MainFormOptions o) {
    o.makeWindow = [this](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                          QWidget* parent) -> TFBaseChannel* {
      auto d = std::make_unique<testsupport::SilentDecoder>(
          uint32_t(index + 1), &DecoderParamsTable()[size_t(index)], timeout_, line_);
      d->answersIdentification = answers_;
      d->block = ReadyBlock(IsMultiComponentDecoderType(uint8_t(type_)));
      c.DecoderObject = std::move(d);
      return transducer::CreateChannelWindow(hostWindow, host, c, index, -1, parent);
    };
    return o;
  }

  // Runs fn as one step, with the event loop turning for settle afterwards.
  template <typename Fn>
  void Step(const std::string& name, Fn&& fn,
            std::chrono::milliseconds settle = std::chrono::milliseconds(200)) {
    probe_.Reset();
    fn();
    RunEventsFor(static_cast<int>(settle.count()));
    steps_.push_back({name, probe_.Longest(), probe_.Cause()});
  }

  // The whole scenario on a shown main window: the channel gets ready (when the device answers
  // its identification), every dialog opens and closes, the window closes.
  void Run(transducer::TMainForm& form) {
    Step(
        "open the channel", [&] { Identify(form); }, std::chrono::milliseconds(400));
    if (answers_) {
      Globals().AdministratorMode = 1;
      Globals().CalibratorMode = 1;
      // What the menu commands run.
      Step("parameters", [&] { form.ASettingsKanExecute(); });
      Step("calibration", [&] { form.AKalibrovkaExecute(); });
      Step("corrections", [&] { form.AParamDatchExecute(); });
      Step("cross-influence", [&] { form.ACalibrationFactorsExecute(); });
      Step("about transducer", [&] { form.AAboutDatchExecute(); });
      Step("zero setting", [&] { form.ANullExecute(); });
    }
    Step("close the window", [&] { form.close(); });
  }

  // Every silent request ends now (the decoders may be closing in the background).
  void Unplug() { line_->Unplug(); }

  const std::vector<StepStall>& Steps() const { return steps_; }
  const std::vector<std::string>& Dialogs() const { return dialogs_; }
  // The registry reads held while the service information came, and whether one was made on the
  // GUI thread.
  size_t HeldRegistryReads() const { return heldRegistryReads_; }
  bool RegistryReadOnGuiThread() const { return registryReadOnGuiThread_; }

 private:
  void Identify(transducer::TMainForm& form) {
    if (!answers_) return;
    // The main window makes its channel windows in its preparation, posted at its start. The
    // waits below end on what they wait for; their limits only bound a run that goes wrong (on a
    // loaded machine under the sanitizers a preparation took longer than the 3 s once allowed).
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (form.ChannelWindow(1) == nullptr && std::chrono::steady_clock::now() < until) RunEventsFor(10);
    TFBaseChannel* w = form.ChannelWindow(1);
    if (w == nullptr) return;
    while (w->State().Prepared() == 0 && std::chrono::steady_clock::now() < until) RunEventsFor(10);
    // The registry's reads are held (at most the silent device's time-out, so a read on the GUI
    // thread shows as a whole time-out) until the corrections' read has come and a while after.
    hivehold::HeldHiveReads held(platform::RegistryHive::CurrentUser(), timeout_);
    // The reading thread reports the transducer's service information.
    std::thread reader([w] { w->ReceiveMessage(1, MESSAGE_POLUCHEN_ID, 0); });
    reader.join();
    const auto readBy = std::chrono::steady_clock::now() + kSettleLimit;
    while (held.Threads().empty() && std::chrono::steady_clock::now() < readBy) RunEventsFor(10);
    RunEventsFor(100);
    const std::vector<std::thread::id> readers = held.Threads();
    heldRegistryReads_ += readers.size();
    for (const std::thread::id& t : readers)
      if (t == std::this_thread::get_id()) registryReadOnGuiThread_ = true;
  }

  int RunDialog(QDialog& d) {
    dialogs_.push_back(d.metaObject()->className());
    d.show();
    RunEventsFor(100);
    if (auto* k = dynamic_cast<TFKalibrovka*>(&d)) {
      k->BBNullClick();  // "zero" and "clear correction" as their buttons do
      RunEventsFor(20);
      k->BBClearPoravkaClick();
      RunEventsFor(20);
    }
    d.reject();
    RunEventsFor(20);
    return QDialog::Rejected;
  }

  // The longest the identification waits for the channel window's preparation and for the
  // corrections' read.
  static constexpr std::chrono::seconds kSettleLimit{20};

  const int type_;
  const std::chrono::milliseconds timeout_;
  const bool answers_;
  testsupport::StallProbe probe_;
  std::shared_ptr<testsupport::SilentLine> line_ = std::make_shared<testsupport::SilentLine>();
  std::vector<StepStall> steps_;
  std::vector<std::string> dialogs_;
  size_t heldRegistryReads_ = 0;
  bool registryReadOnGuiThread_ = false;
  platform::MessageBoxHandler previousBoxes_;
  platform::ModalDialogHandler previousModal_;
};

}  // namespace stalltest
