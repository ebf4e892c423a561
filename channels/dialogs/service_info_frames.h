// The service-information frames: one transducer's 60-byte service information
// (decoders/service_info.h) field by field, one frame per layout: TRParamTrSingle
// (single-component), TRParamTrMultiV1, TRParamTrMultiV2 and TRParamTrMultiV2I. A frame fills its
// controls from the block its channel window holds; an editable frame packs its controls back into
// a block (SlugInfExtraction) and compares a written block with one read back (SameBlocks). The
// about-transducer dialogs host a read-only frame, the correction dialogs an editable one.
//
// Packing checks every value before it stores any: a nibble outside 0..15, a byte outside 0..255,
// a correction beyond its layout's magnitude (127 first version, 63 second), a serial that is not
// one or two hexadecimal digits, a first-version teeth count no scale code holds exactly, a date
// outside the years a byte holds or an empty number field refuses the whole block with a message
// naming the field (platform::ShowMessage), the field focused; nothing spills into the next bits.
// A selection list without a selection keeps the value read at fill time.
//
// GUI thread only.
#pragma once

#include <QFrame>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "decoders/service_info.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableWidget;
class ITransducerInfoOwner;
class TNumberEdit;
struct ChannelConfig;

class TRParamFrame : public QFrame {
  Q_OBJECT

 public:
  virtual ServiceInfoLayout Layout() const = 0;
  // The size the frame was designed for (the dialogs size themselves by it).
  virtual QSize DesignedSize() const = 0;
  // Fills the controls from a block.
  virtual void Fill(ServiceInfoView block) = 0;
  // Packs the controls into block, which holds the current block on entry (the bytes the frame
  // does not show are kept). length: the layout's meaningful bytes; extraWaitMs: the time the
  // transducer needs beyond the per-byte wait (1500 ms when the single frame's backup-copy mark
  // changed, else 0). False when a value was refused: block is then untouched.
  virtual bool SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) = 0;
  // Equal over the layout's meaningful length, the status byte excepted.
  bool SameBlocks(const ServiceInfoBytes& a, const ServiceInfoBytes& b) const;

  bool ReadOnly() const { return readOnly_; }
  // The text of the last refusal (empty when the last packing succeeded).
  QString LastRefusal() const { return refusal_; }
  // The value controls (every one is disabled or read-only in a read-only frame).
  const std::vector<QWidget*>& ValueControls() const { return values_; }

  QLabel* LIdent = nullptr;

 protected:
  TRParamFrame(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent);
  // Fill from the owner's block when it has decoded service information, else Empty and the
  // "not connected" identifier. Called by the subclasses at the end of their constructors.
  void FillFromOwner();
  virtual void Empty() = 0;
  // The identifier: the bytes as upper-case hexadecimal pairs.
  void ShowIdent(const std::vector<uint8_t>& bytes);
  void ShowNotConnected();
  // Registers a value control (and applies the read-only flag to it).
  template <typename W>
  W* Value(W* w) {
    values_.push_back(w);
    return w;
  }
  void ApplyReadOnly();
  // Shows the refusal naming the field, focuses it, returns false.
  bool Refuse(QWidget* field, const QString& caption, const QString& text, const QString& allowed);
  // Whole numbers of a field or a grid cell within lo..hi; false after the refusal.
  bool TakeNumber(TNumberEdit* edit, const QString& caption, int64_t& out);
  bool TakeCell(QTableWidget* grid, int row, int column, const QString& caption, int lo, int hi, int& out);
  bool TakeDate(QDateEdit* edit, const QString& caption, CalibrationDateBytes& out);
  // The teeth (E_Zub, 0..65535), maximum-speed (E_MaxSkor, 0..speedMax) and date
  // (DateTimePicker1) fields every layout has, made as value controls; the caller places them.
  struct CommonFields {
    TNumberEdit* teeth;
    TNumberEdit* speed;
    QDateEdit* date;
  };
  CommonFields MakeCommonFields(int64_t speedMax);
  // Takes the three; false after a refusal.
  bool TakeCommonFields(TNumberEdit* teeth, TNumberEdit* speed, QDateEdit* date, int64_t& teethOut,
                        int64_t& speedOut, CalibrationDateBytes& dateOut);

  ITransducerInfoOwner* Owner;
  int32_t NKan;
  ChannelConfig* Config;

 private:
  bool readOnly_;
  std::vector<QWidget*> values_;
  QString refusal_;
};

// Single-component layout.
class TRParamTrSingle : public TRParamFrame {
  Q_OBJECT

 public:
  static constexpr uint32_t kBackupWaitMs = 1500;

  TRParamTrSingle(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent = nullptr);
  ServiceInfoLayout Layout() const override { return ServiceInfoLayout::Single; }
  QSize DesignedSize() const override { return {593, 480}; }
  void Fill(ServiceInfoView block) override;
  bool SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) override;

  // The degree list texts of a purpose: the newton list, or the newton-metre one for purpose 0.
  static QString DegreeText(int degree, bool moment);
  // "-X / X <prefix>N" (or "Nm"): X = multiplier x 1000 x scale of the degree, not divided.
  static QString RangeText(int degree, int multiplierCode, bool moment);

  QComboBox* CBNazn = nullptr;
  QComboBox* CBTip = nullptr;
  QComboBox* CBRazmernost = nullptr;
  QComboBox* CBMnogitel = nullptr;
  QLineEdit* E_Diapazon = nullptr;
  QLineEdit* ENomer = nullptr;
  TNumberEdit* E_KorrektPlus = nullptr;
  TNumberEdit* E_KorrektMinus = nullptr;
  TNumberEdit* E_KorrektRough = nullptr;
  TNumberEdit* E_Zub = nullptr;
  TNumberEdit* E_MaxSkor = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QLineEdit* E_SlugInf = nullptr;
  QCheckBox* CB_BackupCopy = nullptr;

  void CBNaznChange();
  void CodesChange();

 protected:
  void Empty() override;

 private:
  void FillTypes(int purpose);
  void FillDegrees(bool moment);
  void Refresh();
  ServiceInfoBytes filled_{};
  bool backupEditable_ = false;
  bool filling_ = false;
};

// Multi-component layouts V1 and V2 (six components).
class TRParamTrMulti : public TRParamFrame {
  Q_OBJECT

 public:
  QSize DesignedSize() const override;
  void Fill(ServiceInfoView block) override;
  bool SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) override;

  QTableWidget* SGIdentificationTable = nullptr;
  QTableWidget* SGSensitivityCorrectionTable = nullptr;
  QTableWidget* SGInterCorrectionTable = nullptr;
  TNumberEdit* E_Nomer = nullptr;
  QComboBox* CB_TransducerType = nullptr;
  TNumberEdit* E_Zub = nullptr;
  TNumberEdit* E_MaxSkor = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QLabel* LTransducerType = nullptr;

 protected:
  TRParamTrMulti(ITransducerInfoOwner* owner, bool readOnly, bool second, QWidget* parent);
  void Empty() override;

 private:
  void RefreshLimits(int column);
  void RefreshIdent();
  bool second_;
  size_t pairs_;
  ServiceInfoBytes filled_{};
  bool filling_ = false;
};

class TRParamTrMultiV1 : public TRParamTrMulti {
  Q_OBJECT

 public:
  TRParamTrMultiV1(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent = nullptr);
  ServiceInfoLayout Layout() const override { return ServiceInfoLayout::MultiV1; }
};

class TRParamTrMultiV2 : public TRParamTrMulti {
  Q_OBJECT

 public:
  TRParamTrMultiV2(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent = nullptr);
  ServiceInfoLayout Layout() const override { return ServiceInfoLayout::MultiV2; }
};

// Two-component layout (force Fz and moment Mz).
class TRParamTrMultiV2I : public TRParamFrame {
  Q_OBJECT

 public:
  TRParamTrMultiV2I(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent = nullptr);
  ServiceInfoLayout Layout() const override { return ServiceInfoLayout::TwoComponentV2I; }
  QSize DesignedSize() const override { return {790, 577}; }
  void Fill(ServiceInfoView block) override;
  bool SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) override;

  QLineEdit* ETransducerType = nullptr;
  QComboBox* CBDegreeOfResult1 = nullptr;
  QComboBox* CBValueMultiplier1 = nullptr;
  QLineEdit* EDiapazon1 = nullptr;
  QComboBox* CBDegreeOfResult2 = nullptr;
  QComboBox* CBValueMultiplier2 = nullptr;
  QLineEdit* EDiapazon2 = nullptr;
  QTableWidget* SGFValueCorrectionTable = nullptr;
  TNumberEdit* ENomer = nullptr;
  TNumberEdit* EVariant1 = nullptr;
  TNumberEdit* E_Zub = nullptr;
  TNumberEdit* E_MaxSkor = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QLineEdit* EAdditionalInfo = nullptr;

 protected:
  void Empty() override;

 private:
  void Refresh();
  ServiceInfoBytes filled_{};
  bool filling_ = false;
};
