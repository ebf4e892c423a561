// The about box and the decoder information offscreen: the splash that closes itself once, the
// version text, the rules of the decoder rows, and the dialog on channel windows over fake
// decoders whose answers arrive through the window's request worker.
#include "transducer/about_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#include <memory>

#include "channels/recording/channel_config.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "foundation/byte_image.h"
#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/qt_environment.h"

namespace {

using namespace transducer;

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_about_box_test"));

// Runs the event loop by hand before each check, so that timers and answers posted by the request
// worker are handled on the test's own thread. Returns false when the condition still does not
// hold at Eventually's limit.
bool Pumped(const std::function<bool()>& condition) {
  return testsupport::Eventually([&] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // processEvents() leaves DeferredDelete events alone when no event loop is running, so an
    // object given to deleteLater() is destroyed only by this call. A wait for a QPointer to turn
    // null may depend on it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return condition();
  });
}

// A permanent-memory record with every shown field set.
std::array<uint8_t, kFlashRecordSize> Record(uint32_t bits, uint32_t averaging, uint32_t wheel,
                                             uint32_t recalc, float angle, float fx) {
  std::array<uint8_t, kFlashRecordSize> r{};
  std::memset(r.data(), 0xEE, r.size());  // fields not shown hold anything
  byte_image::PutLe<uint32_t>(r, 8, bits);
  byte_image::PutLe<uint32_t>(r, 12, averaging);
  byte_image::PutLe<uint32_t>(r, 24, wheel);
  byte_image::PutLe<uint32_t>(r, 28, recalc);
  byte_image::PutFloat(r, 44, angle);
  // Six floats in a row, each one greater than the last, at bytes 48 to 71: fx = -0.5 gives -0.5,
  // 0.5, 1.5, 2.5, 3.5 and 4.5. Rows shown in the wrong order would therefore differ from the
  // expected text.
  for (size_t i = 0; i < 6; ++i) byte_image::PutFloat(r, 48 + 4 * i, fx + float(i));
  return r;
}

// Answers the dialog's requests from its public fields. The answers run on the request worker, so
// a test sets the fields before it makes the dialog that asks.
class InfoDecoder : public TDecoder {
 public:
  InfoDecoder(uint32_t n, DecoderParams* p) : TDecoder(n, 0, p) {}
  // The answer is four characters without a terminating zero; length alone tells where the text
  // ends. The text is written whatever versionRc says.
  int32_t ReadVersion(std::span<uint8_t> answer, int32_t& length) override {
    if (held != nullptr) held->Wait();  // a device that has not answered yet
    static const char kText[] = "3.14";
    std::memcpy(answer.data(), kText, sizeof kText - 1);
    length = int32_t(sizeof kText - 1);
    return versionRc;
  }
  // Copies the record even when factoryRc reports a failure, so cells that stay empty prove that
  // the return code was obeyed, not that data was lacking. The caller's span must hold
  // kFlashRecordSize bytes.
  int32_t GetFactorySetting(std::span<uint8_t> record) override {
    std::copy(factory.begin(), factory.end(), record.begin());
    return factoryRc;
  }
  int32_t GetFlashConstant(std::span<uint8_t> record) override {
    std::copy(current.begin(), current.end(), record.begin());
    return 0;
  }
  int32_t GetDecoderDifferences(DecoderDifferences& out) override {
    out = DecoderDifferences{};
    out.SpeedMeasurementPeriod = 250;
    return 0;
  }
  // Borrowed from the test, which must keep the gate alive while a version read can be waiting on
  // it. With null the version is answered at once.
  testsupport::Gate* held = nullptr;
  int32_t versionRc = 0;
  int32_t factoryRc = 0;
  // The two records differ in each shown field, so a table with its factory and current columns
  // swapped cannot pass.
  std::array<uint8_t, kFlashRecordSize> factory = Record(0x8001, 10, 1, 0, -12.25f, -0.5f);
  std::array<uint8_t, kFlashRecordSize> current = Record(0x12, 20, 0, 7, 3.0f, 1.0f);
};

TEST(AboutBox, TheFirstBoxIsASplashThatClosesItselfOnce) {
  // The count covers the whole process, so no test that makes a box may run before this one.
  ASSERT_EQ(TFAboutBox::CreatedCount(), 0);
  QMainWindow main;
  main.show();
  // The box ends its own life, so the test watches it through a QPointer, which turns null on
  // destruction where a plain pointer would dangle.
  QPointer<TFAboutBox> splash = new TFAboutBox(&main, 2, &main);
  EXPECT_TRUE(splash->IsSplash());
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash->WorkInterval->isActive());
  EXPECT_EQ(splash->BBClose, nullptr);  // it goes by itself
  splash->show();
  ASSERT_TRUE(Pumped([&] { return splash.isNull(); }));
  // The test itself only called show() on the main window, so the maximized state comes from the
  // splash.
  EXPECT_TRUE(main.windowState() & Qt::WindowMaximized);

  QPointer<TFAboutBox> later = new TFAboutBox(&main, 0, nullptr);
  EXPECT_FALSE(later->IsSplash());
  EXPECT_FALSE(later->WorkInterval->isActive());
  EXPECT_FALSE(later->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(later->StaticText3->text(), QStringLiteral("ООО КАДРЕН"));
  EXPECT_TRUE(later->StaticText2->text().startsWith(QStringLiteral("0.1.0.0 - ")))
      << later->StaticText2->text().toStdString();
  // The program file's date as the rest of the windows show dates, whatever the locale.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(" - \\d\\d\\.\\d\\d\\.\\d{4}$"))
                  .match(later->StaticText2->text())
                  .hasMatch())
      << later->StaticText2->text().toStdString();
  later->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(later.isNull());
  // It stays until the user closes it with its own button.
  ASSERT_NE(later->BBClose, nullptr);
  EXPECT_EQ(later->BBClose->text(), QStringLiteral("Закрыть"));
  // No delete follows: closing by the button must also destroy the box, which the QPointer
  // confirms.
  later->BBClose->click();
  EXPECT_TRUE(Pumped([&] { return later.isNull(); }));
}

TEST(AboutBox, VersionText) {
  // Without a version the text falls back to 0.0.1; with one, its four numbers are joined by dots.
  // The date is appended as given, unparsed, which the bare "d" below shows.
  EXPECT_EQ(AboutVersionText(std::nullopt, QStringLiteral("01.02.2026")),
            QStringLiteral("0.0.1 - 01.02.2026"));
  EXPECT_EQ(AboutVersionText(std::array<int, 4>{2, 5, 0, 17}, QStringLiteral("d")),
            QStringLiteral("2.5.0.17 - d"));
}

TEST(DecoderInfo, PermanentMemoryTable) {
  const auto factory = FlashParameterValues(Record(0x8001, 10, 1, 0, -12.25f, -0.5f));
  // -12.25 is exact in binary and so a true tie at one decimal; the expected text is -12.2, and a
  // formatter that rounds halves away from zero would give -12.3. The six floats after it carry
  // four decimals.
  const std::array<std::string, kFlashRows> expected = {
      "0x8001", "10", "Правое", "Нет", "-12.2", "-0.5000", "0.5000", "1.5000", "2.5000", "3.5000", "4.5000"};
  EXPECT_EQ(factory, expected);
  // Here the wheel is 0 and the recalculation field is 7, the opposite choices to the record
  // above. The 7 shows that "Есть" does not need exactly 1.
  const auto current = FlashParameterValues(Record(0x12, 20, 0, 7, 3.0f, 1.0f));
  EXPECT_EQ(current[0], "0x0012");
  EXPECT_EQ(current[2], "Левое");
  EXPECT_EQ(current[3], "Есть");
  // The shown fields reach byte 72, so 50 bytes are too few. Row 0 comes out empty although its
  // own bytes 8 to 11 are present: a short record is refused, not shown in part.
  const std::array<uint8_t, 50> shortRecord{};
  EXPECT_EQ(FlashParameterValues(shortRecord)[0], "");
  EXPECT_STREQ(FlashParameterNames()[0], "Биты конфигурации");
  EXPECT_STREQ(FlashParameterNames()[10], "Поправка для Mz");
}

TEST(DecoderInfo, WordsTypesAndLines) {
  // The word is a signed 16-bit value, yet its text keeps four hex digits: -1 must give 0xffff,
  // without the sign extended to 0xffffffff.
  EXPECT_EQ(ConfigurationWordText(-1), "0xffff");
  EXPECT_EQ(ConfigurationWordText(int16_t(0x8008)), "0x8008");
  EXPECT_EQ(ConfigurationWordText(0x12), "0x0012");

  struct TypeCase {
    int32_t type;
    uint8_t eth, vcom;
    const char* text;
  };
  // For types 18 and 24 the two flags are set opposite to each other, so reading the wrong one
  // would name the other protocol. Type 25 names its protocol with both flags clear, and types 26
  // and 10 name none.
  for (const TypeCase& k : {TypeCase{18, 0, 1, "Индикатор D31 (ETHERNET), Протокол Modbus TCP"},
                            TypeCase{18, 1, 0, "Индикатор D31 (ETHERNET), Протокол KADREN"},
                            TypeCase{24, 0, 1, "Индикатор D31 (VCOM), Протокол KADREN"},
                            TypeCase{24, 1, 0, "Индикатор D31 (VCOM), Протокол Modbus RTU"},
                            TypeCase{25, 0, 0, "Индикатор D38 (VCOM), Протокол Modbus RTU"},
                            TypeCase{26, 1, 1, "D38 (ETHERNET)"}, TypeCase{10, 0, 0, "D34 (USB)"}})
    EXPECT_EQ(DecoderTypeText(k.type, k.eth, k.vcom), k.text) << k.type;

  GlobalSettings global;
  global.ModbusComPortNumber = 5;
  global.ModbusBaudRate = 19200;
  struct LineCase {
    uint8_t type, vcom;
    int32_t port;
    uint32_t speed;
  };
  // The channel has port 3 at 57600 and the global Modbus line port 5 at 19200, so each result
  // shows its source. Types 23 and 7 take the global line; 24 and 25 keep port 3 but run at
  // 921000, type 2 at 115200; 8 and 1 take both values from the channel.
  for (const LineCase& k : {LineCase{23, 0, 5, 19200}, LineCase{7, 0, 5, 19200}, LineCase{24, 1, 3, 921000},
                            LineCase{25, 0, 3, 921000}, LineCase{8, 0, 3, 57600}, LineCase{1, 0, 3, 57600},
                            LineCase{2, 0, 3, 115200}}) {
    ChannelConfig c;
    c.DecoderType = k.type;
    c.VComProtocolType = k.vcom;
    c.ComPortNumber = 3;
    c.ComPortSpeed = 57600;
    const SerialLine line = SerialLineOf(c, global);
    EXPECT_EQ(line.comPort, k.port) << int(k.type);
    EXPECT_EQ(line.speed, k.speed) << int(k.type);
  }
  EXPECT_TRUE(ConnectionRowsOf(3).channelNumber);
  EXPECT_FALSE(ConnectionRowsOf(5).channelNumber);
  EXPECT_TRUE(ConnectionRowsOf(5).lookup);
  EXPECT_TRUE(ConnectionRowsOf(20).flashTable);
  EXPECT_FALSE(ConnectionRowsOf(14).serial || ConnectionRowsOf(14).network);
  EXPECT_TRUE(ConnectionRowsOf(23).modbusAddress);
  EXPECT_FALSE(ConnectionRowsOf(8).modbusAddress);
  // Text that is no address gives an empty name, not an error.
  EXPECT_EQ(LookUpServerAddress("not-an-address"), "");
}

class DecoderInfoDialog : public ::testing::Test {
 protected:
  // Builds a new decoder and channel window for the given type. The returned window and decoder_
  // are valid only until the next call, which replaces both.
  TFBaseChannel& Window(uint8_t type, bool decoderOff) {
    config_.DecoderType = type;
    config_.DecoderOff = decoderOff ? 1 : 0;
    config_.SetServerAddress("192.0.2.7");
    // This table entry outlives a single test, so both flags are written on each call; a value
    // left by an earlier case would otherwise leak into the next.
    DecoderParams& p = DecoderParamsTable()[0];
    p.DecoderOff = decoderOff ? 1 : 0;
    p.DatchikOff = 0;
    auto d = std::make_unique<InfoDecoder>(1, &p);
    decoder_ = d.get();
    config_.DecoderObject = std::move(d);
    window_ = std::make_unique<TFBaseChannel>(nullptr, nullptr, &config_, 1);
    return *window_;
  }
  // The window was given a pointer to config_, so it has to go while config_ and the decoder
  // inside it still exist.
  void TearDown() override { window_.reset(); }

  ChannelConfig config_;
  // Owned by config_.DecoderObject; kept here so that tests can change the answers.
  InfoDecoder* decoder_ = nullptr;
  std::unique_ptr<TFBaseChannel> window_;
};

TEST_F(DecoderInfoDialog, DisconnectedStatesAndNetworkRows) {
  struct Case {
    uint8_t type;
    bool decoderOff;
    bool redLine;
    const char* address;  // nullptr: no network rows
  };
  // With the decoder off, types 5 and 10 show the red line but type 3 does not. Type 5 also has
  // the name look-up, hence the brackets, still empty at this point; type 3 shows the bare address
  // and a channel number.
  for (const Case& k : {Case{5, true, true, "192.0.2.7 ()"}, Case{3, true, false, "192.0.2.7"},
                        Case{10, true, true, nullptr}, Case{10, false, false, nullptr}}) {
    SCOPED_TRACE(int(k.type));
    TFAboutDecoder dialog(nullptr, Window(k.type, k.decoderOff).DialogOwners().Device());
    // isHidden() is asked because the dialog has not been shown yet: isVisible() would be false
    // for its children whether or not they were hidden on purpose.
    EXPECT_EQ(!dialog.LDecoderOff->isHidden(), k.redLine);
    if (k.redLine) {
      EXPECT_EQ(dialog.LDecoderOff->text(), QStringLiteral("Декодер не подключен"));
    }
    EXPECT_EQ(!dialog.PEthernet->isHidden(), k.address != nullptr);
    if (k.address != nullptr) {
      EXPECT_EQ(dialog.STServerAddress->text(), QString::fromUtf8(k.address));
    }
    if (k.type == 3) {
      EXPECT_EQ(dialog.STServerChannel->text(), QStringLiteral("1"));
    }
    if (!k.redLine && k.type == 10) {
      ASSERT_TRUE(Pumped([&] { return dialog.PendingAnswers() == 0; }));
      EXPECT_EQ(dialog.STVersionNumber->text(), QStringLiteral("3.14"));
      EXPECT_EQ(dialog.STConfigurationBits->text(), QStringLiteral("0x0000"));
    }
    if (k.redLine) {
      EXPECT_EQ(dialog.STVersionNumber->text(), QString());
    }
    EXPECT_TRUE(dialog.PanelForFlash->isHidden());
    dialog.show();
    ASSERT_NE(dialog.BBClose, nullptr);
    // The dialog is a local variable, so its button must only hide it; a dialog that deleted
    // itself on closing would be destroyed twice.
    dialog.BBClose->click();
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST_F(DecoderInfoDialog, SimulatorShowsTheSpeedMeasurementPeriodItRunsWith) {
  for (uint8_t type : {kTypeSimulatorD34, kTypeSimulatorD38}) {
    SCOPED_TRACE(int(type));
    TFAboutDecoder dialog(nullptr, Window(type, false).DialogOwners().Device());
    EXPECT_TRUE(dialog.PVersionNumber->isHidden());
    EXPECT_TRUE(dialog.PAveragingFactor->isHidden());
    EXPECT_FALSE(dialog.PSpeedMeasurementPeriod->isHidden());
    // The requests start without show(), so the answers can be awaited on a dialog that was never
    // visible. The 250 comes from the fake's GetDecoderDifferences.
    ASSERT_TRUE(Pumped([&] { return dialog.PendingAnswers() == 0; }));
    EXPECT_EQ(dialog.STSpeedMeasurementPeriod->text(), QStringLiteral("250"));
  }
}

TEST_F(DecoderInfoDialog, PermanentMemoryFillsAsTheAnswersCome) {
  for (int32_t factoryRc : {0, 1}) {
    SCOPED_TRACE(factoryRc);
    TFBaseChannel& w = Window(kTypeIndicatorS73Usb, false);
    // Set before the dialog is made, because its requests go out without any further call from the
    // test.
    decoder_->factoryRc = factoryRc;
    TFAboutDecoder dialog(nullptr, w.DialogOwners().Device());
    EXPECT_FALSE(dialog.PanelForFlash->isHidden());
    EXPECT_TRUE(dialog.PModbus->isHidden());
    ASSERT_EQ(dialog.StringGrid1->columnCount(), 3);
    EXPECT_EQ(dialog.StringGrid1->horizontalHeaderItem(1)->text(), QStringLiteral("Заводская установка"));
    EXPECT_EQ(dialog.StringGrid1->item(2, 0)->text(), QStringLiteral("Тип колеса"));
    ASSERT_TRUE(Pumped([&] { return dialog.PendingAnswers() == 0; }));
    // A cell nobody filled may have no item at all; it reads as empty text here, the same as an
    // item with an empty string.
    const auto cell = [&](int r, int c) {
      QTableWidgetItem* i = dialog.StringGrid1->item(r, c);
      return i != nullptr ? i->text() : QString();
    };
    if (factoryRc == 0) {
      EXPECT_EQ(cell(0, 1), QStringLiteral("0x8001"));
      EXPECT_EQ(cell(4, 1), QStringLiteral("-12.2"));
      EXPECT_EQ(cell(0, 2), QStringLiteral("0x0012"));
      EXPECT_EQ(cell(3, 2), QStringLiteral("Есть"));
    } else {
      // The current record was available and its read returns 0, yet its column must stay empty
      // too: a failed factory read keeps both columns blank.
      EXPECT_EQ(cell(0, 1), QString());
      EXPECT_EQ(cell(0, 2), QString());
    }
  }
}

// The address row's name look-up is no device request: it fills while the device holds the version
// read unanswered, and the version row fills once the device answers.
TEST_F(DecoderInfoDialog, TheAddressLookUpNeverWaitsBehindTheDevice) {
  testsupport::Gate version;
  TFBaseChannel& w = Window(5, false);
  // Replaces the address set by Window(), and must come before the dialog is made, which shows it
  // at once.
  config_.SetServerAddress("127.0.0.1");  // "localhost" in the hosts file: no name server asked
  decoder_->held = &version;
  // The deleter opens the gate and frees nothing. An ASSERT that returns early thus still lets the
  // worker out of ReadVersion, where it could otherwise hold up the window's teardown.
  const std::unique_ptr<testsupport::Gate, void (*)(testsupport::Gate*)> answers(
      &version, [](testsupport::Gate* g) { g->Open(); });  // however the test ends
  TFAboutDecoder dialog(nullptr, w.DialogOwners().Device());
  EXPECT_EQ(dialog.STServerAddress->text(), QStringLiteral("127.0.0.1 ()"));
  // From here the worker is known to be inside ReadVersion, so whatever fills next does so while
  // the device is blocked.
  ASSERT_TRUE(testsupport::Eventually([&] { return version.Entered(); })) << "the version was never asked";
  EXPECT_TRUE(Pumped([&] { return dialog.STServerAddress->text() != QStringLiteral("127.0.0.1 ()"); }))
      << "the look-up waited for the device";
  EXPECT_EQ(dialog.STServerAddress->text(), QStringLiteral("127.0.0.1 (localhost)"));
  // Still empty, which proves that the name arrived ahead of the version and not after it.
  EXPECT_EQ(dialog.STVersionNumber->text(), QString());
  // The guard above opens the gate once more at the end of the test, so Open() has to accept a
  // second call.
  version.Open();
  ASSERT_TRUE(Pumped([&] { return dialog.PendingAnswers() == 0; }));
  EXPECT_EQ(dialog.STVersionNumber->text(), QStringLiteral("3.14"));
}

}  // namespace
