// TFBaseChannel: the channel window every channel of the measuring and review programs derives
// from. It is an MDI child widget (shown in a QMdiArea sub-window) and the decoder's listener.
//
// Threads: the IDecoderListener operations run on the channel's reading thread and only copy
// into the window's live path (channels/window/channel_live_feed.h) or post a message (ReceiveMessage posts
// WM_DECODER_MESSAGE carrying the code and the decoder's time); they never touch a widget and never wait for
// the GUI thread. Everything else runs on the GUI thread, which never waits for the reading thread. Flags
// read across threads are atomic; the statistics lock guards the ReceiveComponents sums, the status lock
// AlarmOn and the status colour, the extra lock is for subclasses.
//
// The window reaches its device only through its device session (channels/device/device_session.h),
// which owns the decoder (taken over from ChannelConfig::DecoderObject) and the request worker:
// opening, the service information of messages 2 and 42 with the reads its decoding needs, the
// corrections and the dialogs' steps run on the worker and come back as calls posted to the
// window. Close lets the session go at once; the decoder is closed in the background.
//
// What the window shows and does beyond this record-keeping (charts, cursor, panels, head, the
// live forms' measuring and device dialogs) is its view, IChannelView (channels/window/channel_view.h):
// the component windows implement it and set it at construction (SetView); the base, the hosts and
// the dialogs reach it through View(). A bare TFBaseChannel (tests, tools) has a view that does
// nothing.
//
// Size: 122 member functions and 32 data members (besides 3 static constants), counted in clang's
// AST of the class: every declared function, the constructor and destructor and both forms of
// each const / non-const accessor included, the 5 functions Q_OBJECT adds not. 11 of them
// override a base (the listener's 6, Qt's 3 events, the destructor, the device owner's Session).
// 10 data members are parts the window owns (state, events, recording, live feed, service
// information's decoding, the empty view, settings store, device session, own host session,
// dialog adapters); 8 are the statistics and their locks. Most functions are the record-keeping
// every channel window shares and its hosts call by name: the recording steps, the events and the
// event list, the connection states and their colours, the service information, the corrections
// and window state in the store, the decoder's opening. The view, the live path, the device
// session, the state, the events, the recording gate, the settings store and what the dialogs see
// of the window (TChannelDialogOwners) are parts of their own.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "channels/charts/live_path.h"
#include "channels/device/device_session.h"
#include "channels/dialogs/dialog_owner.h"
#include "channels/panels/indicator.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/channel_dialog_owners.h"
#include "channels/window/channel_events.h"
#include "channels/window/channel_live_feed.h"
#include "channels/window/channel_recording.h"
#include "channels/window/channel_settings_store.h"
#include "channels/window/channel_state.h"
#include "channels/window/channel_view.h"
#include "decoders/decoder.h"
#include "decoders/decoder_differences.h"
#include "decoders/decoder_listener.h"
#include "decoders/service_info.h"
#include "platform/sync.h"

class IChannelRecorder;
class TDirectAccess;
struct SampleRecord;
class TLongQueue;
class TTransducerProperty;

namespace platform {
class PostedMessage;
}

// DecodeComponentCode: which component a degree code scales and its place in the group of three.
struct ComponentCodeIndex {
  int32_t subIndex = 0;
  int32_t component = 0;
  bool operator==(const ComponentCodeIndex&) const = default;
};

class TFBaseChannel : public QWidget, public IDecoderListener, public IDeviceOwner {
  Q_OBJECT

 public:
  static constexpr int kMaxEvents = TChannelEvents::kMaxEvents;
  static constexpr int kComponents = 6;
  using RecordingKinds = TChannelRecording::Kinds;

  // hostWindow takes the main caption (the main window; may be null in tests); what the window
  // tells its host goes to host (channels/recording/host.h), the main window that made it, which
  // outlives it (null: no host, the window keeps a session of its own and tells nobody). config
  // must outlive the window. channel 1..8.
  TFBaseChannel(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                QWidget* parent = nullptr);
  ~TFBaseChannel() override;

  // The caption "Канал <n> Тип декодера: <name>" with the channel's link details.
  static std::string BuildCaption(const ChannelConfig& config, int32_t channel);

  // ---- IDecoderListener (reading thread) -----------------------------------------------------
  void ReceiveData(DecoderDataRecord* record) override;
  void ReceiveSpeed(double time, float speed, float power) override;
  void ReceiveTemperature(float temperature) override;
  void ReceiveMessage(double time, int32_t code, uint8_t flag) override;
  void ReceiveDataGap(double from, double length) override;
  void ReceiveComponents(double time, std::span<const float> values) override;

  // ---- Virtual operations (GUI thread) ---------------------------------------------------------
  // Recording (base_channel_recording.cpp): the window's part of an experiment recording and of
  // a saved fragment, driven by the host in a fixed order; the channel's recorder comes from the
  // current TDSaver. All do nothing without a recorder.
  virtual void PrepareZapis(const RecordingKinds& kinds);
  virtual void StartZapis(int32_t flag);
  virtual void PriostZapis(int32_t flag);
  virtual void ProdolZapis(int32_t flag);
  virtual void StopZapisKanala(int32_t withStopEvent);
  virtual void StopZapisFragment(double begin, double end);

  // Adds one channel event (see the .cpp); texts are UTF-8.
  void UstSob(int32_t type, int32_t number, double time, std::string_view shortText, std::string_view text);
  // Stops the channel, closes and deletes the decoder, saves the window state.
  virtual void Close();
  virtual void ClearData();
  // Seconds of the computer clock since the program started (ZeroPointComputerTime).
  virtual double GetComputerCurrentTime();
  void ResetStatistics();
  void ResetStatusColour();
  virtual void SynchronizationPulse();
  // The measuring parameters and corrections to the decoder before a start (on the worker).
  virtual void PrepareStart();
  // The device's measuring start (PrepareStart): it has come once the device's first data after
  // its request came; pending while neither that nor a failure of the request has come (until the
  // request is through the window's samples are not recorded); the failed request's completion
  // code, 0 when there was none. The host hears of each change (ChannelStateChanged). On its old
  // clock while the request is on its way: the live windows hold its samples back then.
  bool DeviceStarted() const { return recording_.Gate().DeviceStarted(); }
  bool DeviceStartPending() const { return recording_.Gate().DeviceStartPending(); }
  int32_t DeviceStartFailure() const { return recording_.Gate().DeviceStartFailure(); }
  bool DeviceOnOldClock() const { return recording_.Gate().OnOldClock(); }
  virtual void CreateUserEvent(std::string_view text);
  // Zero corrections per transducer in the registry (Popravki), through the settings store
  // (base_channel_registry.cpp): the stored ones of this transducer read on the store's runner and
  // taken into the state on the GUI thread, then applied() (never once the window has closed or
  // gone; at once for decoder type 23, which reads nothing); the state's written (queued; what the
  // dialogs and the zero setting call too).
  void LoadCorrections(std::function<void()> applied);
  void StoreCorrections();
  // A read of the corrections taken into the state (nothing: none stored or an unreadable hive,
  // the corrections stay): what LoadCorrections and the service information's acceptance do with
  // what was read. Decoder type 23 sets them all to 0 whatever was read.
  static constexpr int32_t kNoCorrectionsDecoderType = 23;
  virtual void ApplyCorrections(const std::optional<TChannelSettingsStore::StoredCorrections>& stored);
  // The identifier bytes of the correction value names: the first CorrectionIdentifierLength()
  // bytes of ServiceInfo (seven), the rest zero.
  std::array<uint8_t, 7> CorrectionIdentifier() const;
  virtual size_t CorrectionIdentifierLength() const { return 7; }
  static std::array<uint8_t, 7> CorrectionIdentifierOf(const ServiceInfoBytes& info, size_t length);
  // Selects the event with that number and scrolls to it; 1 when such an event exists.
  virtual int32_t GoToEvent(int32_t number, double defaultTime);
  // Whether the cursor, scrolling and zooming work: not while the channel measures outside
  // review mode.
  bool CursorAllowed() const;
  // Time of the first event with that number; false when there is none.
  bool FindEventTime(int32_t number, double& time) const;
  // The least height at which the window shows every chart's plot at least kReadablePlotHeight
  // pixels high and its value panels whole; the main window shares its work area by it.
  virtual int ReadableHeight() const { return minimumSizeHint().height(); }
  // The least width at which its plots are at least kReadablePlotWidth wide beside the panels.
  virtual int ReadableWidth() const { return minimumSizeHint().width(); }
  // A decoder message on the GUI thread; time is the decoder's time of the message. gapLength: the
  // seconds without samples a gap (MESSAGE_DATA_GAP) lasted, 0 when not known.
  void DECODER_MESSAGE_Processor(int32_t code, double time, double gapLength = 0);

  // The host's event list chose an event: the cursor goes to the time the host stored,
  // synchronised with the other windows unless hostChannel names this window's own channel.
  void GoToHostEvent(int32_t hostChannel);

  // One line of the work protocol for this channel (passed to the host).
  void AddProtocolLine(std::string_view text, TColor colour);
  // Whether the value axes scale automatically: the measuring program's setting, unless the
  // window was told otherwise (SetAutoScaling; the review program's windows follow its own flag).
  bool AutoScaling() const { return autoScaling_.value_or(GlobalSettingsRecord().EstAutoScale != 0); }
  void SetAutoScaling(bool on) { autoScaling_ = on; }
  // Placement, legends and FixingExtremums under Kanal<n>, through the settings store
  // (base_channel_registry.cpp): the window's own taken and written (queued), or read on the
  // store's runner and applied on the GUI thread, then applied() (never once the window has closed
  // or gone). A window closed while its state is being read does not write it.
  virtual void SaveWindowState();
  void LoadWindowState(std::function<void()> applied);
  void ApplyWindowState(const std::optional<TChannelSettingsStore::WindowState>& stored);
  // No settings read queued or running (its result may still be on its way).
  bool SettingsReadsIdle() const { return settings_.ReadsIdle(); }
  // The display settings of a channel under Config\Kanal<index + 1> and its Sensor<m> subkeys,
  // queued on the settings store (a subclass adds its own values).
  virtual void WriteDecoderParametrs(const ChannelConfig& config, int32_t channelIndex);
  // The six MultiplierFactors of the configuration into the channel's DecoderParams.
  virtual void CopyMultiplierFactors();
  // 1 when time lies in a span in which data were flowing, 0 when it lies in a gap.
  virtual int32_t IsInDataGap(double time) const;
  ComponentCodeIndex DecodeComponentCode(int32_t code) const;

  // ---- Recorder pointer (channels/window/channel_recording.h) ------------------------------------------
  // One sample to the recorder, on the reading thread.
  void SaveSample(const SampleRecord& sample) { recording_.SaveSample(sample); }
  // GUI thread.
  void SetRecorder(IChannelRecorder* recorder) { recording_.SetRecorder(recorder); }
  IChannelRecorder* TakeRecorder() { return recording_.TakeRecorder(); }
  // A channel that becomes ready while recording runs joins it on the recording's time axis.
  void JoinRecording();
  // Differences from a remote channel's decoder (its copy of the server's record).
  void RefreshRemoteDifferences();
  // A remote channel's link to its server (None for the other kinds), shown by the host's
  // indicator of the channel: Connecting from the decoder's opening, NoConnection when the first
  // attempt fails or the server is lost, Connected when the server answers.
  ChannelLinkState RemoteLink() const { return remoteLink_; }
  // The step between two shown points the live windows take for a gap (livepath::GapStep of the
  // decoder's record period and the refresh interval).
  double LiveGapStep() const;

  // ---- Non-virtual operations ------------------------------------------------------------------
  // The channel's time for the host's common event time.
  double GetFutureChannelTime();
  // The decoder's GetConnectionState; 2 (decoder off) without a decoder.
  int32_t GetDecoderState();
  // Whether the window still holds its decoder (not yet handed to the background close), and the
  // remote clients of a served channel: what the host asks of the device.
  bool HasDecoder() const { return session_->HasDecoder(); }
  int32_t ClientCount() const { return session_->ClientCount(); }
  // Copies the first component's texts, limits and decimals, TransducerType, the decoded integer
  // value and factor and the first correction into the decoder's formed-information block.
  void PassConfigToDecoder();
  // Opens the decoder when the window is prepared: the Open runs on the request worker and its
  // result comes to DecoderOpened on the GUI thread, after the channel's flags and protocol line
  // were set from it. True when the Open was queued; false when it is not made (no decoder, no
  // network access, a remote channel without force). force opens a remote channel too; mode is
  // the streaming mode.
  bool DecoderOpening(uint8_t force, uint8_t mode);
  // The host's event list from this window's events, and the row of the newest event.
  void FillEventList();
  void AddEventListItem();
  // Called by the host's blink timer: while AlarmOn, odd steps show the saved colour, even red.
  void BlinkStatus(int32_t step);
  // The control that shows the channel state (the host's indicator panel) and its colour.
  void SetStatusControl(QWidget* control, TColor colour);
  void SetSavedStatusColour(TColor colour);
  TColor SavedStatusColour() const;
  TColor ShownStatusColour() const;

  // Connection-state events (GUI thread; each adds its event and advances the common counter).
  void MessageDatchikOff();
  void MessageDecoderOff();
  void MessageDatchikOn();
  void MessageDecoderOn();

  // A dialog's device sequence (channels/device/write_verify.h) runs on this window's decoder: while one
  // runs, Close waits for it (the close is made when the last sequence ends), so the decoder is
  // never closed between the sequence's steps. The destructor closes regardless.
  bool DeviceSequenceRunning() const { return dialogOwners_.SequenceRunning(); }

  // The window as its dialogs and write sequences see it: one small adapter per interface of
  // channels/dialogs/dialog_owner.h (channels/window/channel_dialog_owners.h), handed to each dialog.
  const TChannelDialogOwners& DialogOwners() const { return dialogOwners_; }

  // What the window shows and does beyond the base (see above): the component window's own view,
  // or one that does nothing.
  IChannelView& View() const { return *view_; }

  // The channel's configuration record and number (also what every dialog knows of the window).
  ChannelConfig* Config() const { return config_; }
  int32_t Channel() const { return NKan; }
  DecoderParams* Params() const { return params_; }
  QObject* HostWindow() const { return hostWindow_; }
  // The host the window was made with; null when it has none.
  IMainHost* Host() const { return host_; }
  std::span<const SobitieRecord> ChannelEvents() const { return events_.All(); }
  // The main window's state (THostSession, channels/recording/host.h), reached through the host on
  // the GUI thread; a window made without a host (a bench, a test of the window alone) keeps one
  // of its own.
  THostSession& HostSession() const;

  // ---- State (read by the host, the subclasses and the service-information decoding) ---------
  const int32_t NKan;  // channel number 1..8
  TChannelState& State() { return state_; }
  const TChannelState& State() const { return state_; }

  // The channel's events, the selected one and the host's event time (UstSob adds to them).
  TChannelEvents& Events() { return events_; }
  const TChannelEvents& Events() const { return events_; }

  // The window's part of a recording: recorder, preparation, start, gate.
  TChannelRecording& Recording() { return recording_; }
  const TChannelRecording& Recording() const { return recording_; }

  const int64_t PerformanceFrequency;

  // The live path (channels/window/channel_live_feed.h): the display and speed queues the live
  // windows make and drain, the live record to the recorder, the gap's log line.
  TChannelLiveFeed& Live() { return live_; }
  const TChannelLiveFeed& Live() const { return live_; }
  // The service-information decoding, made by the subclasses.
  TTransducerProperty* TransducerProperty() const { return transducerProperty_.get(); }
  void SetTransducerProperty(std::unique_ptr<TTransducerProperty> property);

 protected:
  std::optional<bool> autoScaling_;  // unset: the program's setting

  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  // The component window hands over its view at construction, before the reading thread starts,
  // and takes it back (null: the view that does nothing) in its destructor after ReleaseDecoder.
  void SetView(IChannelView* view) { view_ = view != nullptr ? view : &noView_; }

  // The window's device (the device session): its own and its subclasses' way to it; the write
  // sequences (through the window's adapter) and the host's device settings reach it as an
  // IDeviceOwner, the dialogs never (they ask the device's named operations, TDialogDevice).
  TDeviceSession& Session() const override { return *session_; }

  // The window's registry keys (channels/window/channel_settings_store.h).
  const TChannelSettingsStore& SettingsStore() const { return settings_; }

  // Handles one posted message; unknown codes are ignored.
  void DispatchMessage(const platform::PostedMessage& message);
  void FormShow();
  // Names the host after the current channel's window state (the measuring program's caption).
  virtual void FormResize();

  // Stops listener calls and hands the decoder to the session's background close (also done by
  // Close and the destructor); never waits on the device. A subclass that registered as a
  // listener calls this in its own destructor at the latest.
  void ReleaseDecoder();

  // Messages 2 and 42: queue the reads on the worker; the Accept… operations take their results
  // on the GUI thread.
  void ProcessServiceInformation();
  void ProcessFullServiceInformation();
  void AcceptOpenResult(int32_t rc);
  struct ServiceInfoAnswer;  // what the worker read for message 2 or 42
  void AcceptServiceInformation(ServiceInfoAnswer& answer);
  void AcceptFullServiceInformation(ServiceInfoAnswer& answer);
  void SetAlarm();
  void IdentifiedOff();
  // The live windows' shared steps. The events "Начало измерений" (at the common event time) and
  // "Конец измерений" (at the measurement's stop time), each with the wall clock.
  void AddMeasuringBeginEvent();
  void AddMeasuringEndEvent();
  // The preparation of a live window, on the message the host posts once the window is made: the
  // host's indicator of the channel, the stored window state, `beforeOpening`, the decoder opened
  // and the host told of the channel's state, the charts and the navigator made, `afterCharts`
  // (the window's own panels and their layout), the first channel made current and the window
  // marked prepared; logged under tag. The stored state is read off the GUI thread: the steps
  // after it run once it is back.
  void PrepareLiveWindow(const char* tag, const std::function<void()>& beforeOpening,
                         const std::function<void()>& afterCharts);
  // The stop of measuring asked of the decoder, on the request worker: not for a channel without
  // network access, nor for a served one whose remote clients still take its data.
  void StopDecoderMeasuring(const char* tag);
  // The preparation's host steps: the host's indicator of the channel becomes the status control;
  // later the host's current channel is cleared and its first indicator clicked (channel 1, when
  // it has a window, becomes current).
  void TakeHostIndicator();
  void SelectFirstChannel();
  void AddStateEvent(int32_t type, const char* text);
  // The host shows the channel's state again (IMainHost::ChannelStateChanged), once the window has
  // taken a change of it.
  void TellHostOfState();
  void PaintStatus(TColor colour);

  mutable platform::CriticalSection StatisticsLock;
  mutable platform::CriticalSection ExtraLock;
  mutable platform::CriticalSection StatusLock;

  // Guarded by StatisticsLock.
  double ComponentTime = 0;
  float ComponentSum = 0;
  int32_t ComponentSampleCount = 0;
  std::array<std::array<double, 2>, kComponents> StatisticPairs{};
  std::array<double, kComponents> StatisticValues{};

 private:
  TChannelState state_;
  TChannelEvents events_;
  TChannelRecording recording_;
  TChannelLiveFeed live_{NKan, recording_};
  std::unique_ptr<TTransducerProperty> transducerProperty_;
  TNoChannelView noView_;                       // the view until a component window sets its own
  IChannelView* view_ = &noView_;               // set once, before the reading thread starts
  TChannelSettingsStore settings_{NKan, this};  // the window's registry keys
  bool windowStateReading_ = false;             // LoadWindowState waits for its read
  QPointer<QObject> hostWindow_;
  IMainHost* const host_;  // the main window that made the window; null: none
  ChannelConfig* config_;
  DecoderParams* params_ = nullptr;
  std::unique_ptr<TDeviceSession> session_;  // the decoder and its worker
  QPointer<QWidget> statusControl_;
  TColor savedStatusColour_ = clBlack;  // guarded by StatusLock
  TColor shownStatusColour_ = clBlack;  // guarded by StatusLock
  bool shown_ = false;
  ChannelLinkState remoteLink_ = ChannelLinkState::None;  // GUI thread
  mutable THostSession ownSession_;                       // the session of a window without a host
  TChannelDialogOwners dialogOwners_{*this};              // what the dialogs and write sequences see

  void SetRemoteLink(ChannelLinkState state);
};
