// Fenwey's roller switch as the configurator meets it: the flag survives a configurator save and
// the channel's extra parameters show the roller diameter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "channels/dialogs/additional_params.h"
#include "channels/recording/config_store.h"
#include "configurator/decoder_frame.h"
#include "configurator/main_form.h"
#include "fenwey/form1.h"
#include "platform/qt/message_box.h"
#include "platform/qt/task_modal_box.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace {

::testing::Environment* const kRollerQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("roller_in_configurator_test", true));

// Several rounds, because handling one event may post another; a single round could leave the
// follow-up waiting.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

TEST(RollerInConfigurator, SwitchedOnByFenweyKeptBySaveShownInExtraParameters) {
  testsupport::TempEnvironment env;
  // The shared hive is pointed at the temporary file before either window uses it, so both
  // programs' windows work on the same store.
  platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  {
    fenwey::TForm1 form(hive);
    form.CB_ChannelNumber->setCurrentIndex(0);
    form.CB_Fenwey->setCurrentIndex(0);  // "Включить"
    platform::BoxRecorder boxes;
    form.Button1->click();
    hive.Flush();
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle();
      return boxes.boxes().size() == 1u;
    }));
  }
  // These outlive the window, which fills the caller's channel table: the check of channels[0]
  // below reads the result directly.
  GlobalSettings g;
  configurator::ChannelTable channels;
  std::array<DecoderParams, kMaxChannels> params;
  {
    configurator::TMainForm form({}, hive, g, channels, params);
    form.show();
    // The configuration is read on the window's runner.
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle();
      return !form.Reading();
    }));
    ASSERT_EQ(channels[0].Fenwey, 1);
    QStringList labels;
    // The handler has to be set before the click, because it answers the modal dialog in the
    // user's place. It inspects the dialog and returns Rejected, as if it had been cancelled.
    platform::SetModalDialogHandler([&](QDialog& d) {
      auto* extra = dynamic_cast<TFAdditionalParameters*>(&d);
      EXPECT_NE(extra, nullptr);
      if (extra != nullptr) {
        // isVisibleTo asks whether the panel would show together with its dialog, so the answer
        // does not depend on the dialog being on screen.
        EXPECT_TRUE(extra->P_RollerDiameter->isVisibleTo(extra));
        for (QLabel* l : extra->P_RollerDiameter->findChildren<QLabel*>()) labels << l->text();
      }
      return int(QDialog::Rejected);
    });
    form.DecoderFrame(0)->BAdditionalParametersClick();
    platform::SetModalDialogHandler({});
    EXPECT_TRUE(labels.contains(QStringLiteral("Диаметр Ролика (мм)")));
    // The save is what could lose the flag. The window closes after it, so the wait is for the
    // window to disappear.
    form.Soxr->click();
    hive.Flush();
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle();
      return !form.isVisible();
    }));
  }
  uint32_t v = 0;
  // ChannelKey counts from 1, while the channel table and DecoderFrame count from 0; all three
  // mean the first channel here.
  ASSERT_EQ(hive.ReadDword(ChannelKey(1), "Fenwey", v), platform::RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  platform::RegistryHive::SetCurrentUserPath({});
}

}  // namespace
