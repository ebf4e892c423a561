/*
 * Drives the window that writes a channel's Fenwey flag to the registry, by setting its two combo
 * boxes and clicking its button. The write is finished apart from the click, and its outcome comes
 * back as a posted event that shows a box. Each test that clicks therefore puts a BoxRecorder in
 * place first, then calls Told, which flushes the hive and pumps events until enough boxes are
 * recorded. The expectations fix the mapping: channel index n goes to key Kanal(n+1), action index
 * 0 stores 1 and action index 1 stores 0.
 */
#include "fenwey/form1.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "platform/qt/task_modal_box.h"
#include "tests/support/eventually.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("fenwey_test", true));

void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The clicks' writes done and at least count boxes shown (their results come back posted).
bool Told(platform::RegistryHive& hive, const platform::BoxRecorder& boxes, size_t count) {
  // The flush comes first so the write is finished; the loop then only has to deliver its posted
  // result. The test is "at least count", so callers check the exact number themselves.
  hive.Flush();
  return testsupport::Eventually([&] {
    Pump();
    return boxes.boxes().size() >= count;
  });
}

QStringList Items(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST(FenweyWindow, Texts) {
  testsupport::TempEnvironment env;
  fenwey::TForm1 form(platform::RegistryHive::CurrentUser());
  EXPECT_EQ(form.windowTitle(), "Настройка режима роллера");
  EXPECT_EQ(Items(form.CB_ChannelNumber), QStringList({"Канал 1", "Канал 2", "Канал 3", "Канал 4", "Канал 5",
                                                       "Канал 6", "Канал 7", "Канал 8"}));
  EXPECT_EQ(Items(form.CB_Fenwey), QStringList({"Включить", "Выключить"}));
  // The untouched window thus stands at channel 1 and "Включить", which is what a click without
  // any selection applies.
  EXPECT_EQ(form.CB_ChannelNumber->currentIndex(), 0);
  EXPECT_EQ(form.CB_Fenwey->currentIndex(), 0);
  EXPECT_EQ(form.Button1->text(), "Внести изменения в системный реестр");
  QStringList labels;
  // The labels are found by their text among all child labels, so their order and position do not
  // matter here.
  for (QLabel* l : form.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Номер канала"));
  EXPECT_TRUE(labels.contains("Действие"));
}

TEST(FenweyWindow, Channel8OffOnAnEmptyStoreCreatesTheKeyWithOnlyTheFlag) {
  testsupport::TempDir dir;
  platform::RegistryHive hive(dir / "registry.reg");
  fenwey::TForm1 form(hive);
  // Index 7 is the eighth channel and leads to Kanal8; index 1 below is "Выключить" and is stored
  // as 0.
  form.CB_ChannelNumber->setCurrentIndex(7);
  form.CB_Fenwey->setCurrentIndex(1);
  platform::BoxRecorder boxes;
  form.Button1->click();
  ASSERT_TRUE(Told(hive, boxes, 1));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes()[0].title, "Настройка режима роллера");
  EXPECT_EQ(boxes.boxes()[0].text, "Изменения успешно внесены в системный реестр");
  // Comparing the whole file also pins the parent keys: each level of the path gets its own empty
  // section, and the flag is the sole value written.
  EXPECT_EQ(testsupport::ReadFile(dir / "registry.reg"),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Kadren]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Kanal8]\n"
            "\"Fenwey\"=dword:00000000\n\n");
  // The measuring program reads it as the store's bool.
  platform::TRegistry reg(hive);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Kadren\\Transducer\\Config\\Kanal8"));
  // Starts as the opposite of the expected value, so a read that reports success without storing
  // anything fails the test.
  bool on = true;
  EXPECT_TRUE(reg.ReadBool("Fenwey", on));
  EXPECT_FALSE(on);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Fenwey"});
}

TEST(FenweyWindow, LastWriteWinsAndOtherValuesStay) {
  testsupport::TempDir dir;
  platform::RegistryHive hive(dir / "registry.reg");
  // A value of another name in the key that is about to be changed; it has to come through both
  // writes to channel 1.
  ASSERT_EQ(hive.WriteDword("Software\\Kadren\\Transducer\\Config\\Kanal1", "TransducerType", 7),
            platform::RegStatus::Ok);
  fenwey::TForm1 form(hive);
  platform::BoxRecorder boxes;
  struct Step {
    int channel;
    int action;
  } steps[] = {{0, 1}, {0, 0}, {2, 0}, {2, 1}};
  // No events are pumped between the clicks, so the writes must keep the order of the clicks.
  // Channel 1 gets 0 then 1 and ends at 1; channel 3 gets 1 then 0 and ends at 0.
  for (Step s : steps) {
    form.CB_ChannelNumber->setCurrentIndex(s.channel);
    form.CB_Fenwey->setCurrentIndex(s.action);
    form.Button1->click();
  }
  ASSERT_TRUE(Told(hive, boxes, 4));
  // Told returns as soon as four boxes are there; one more round gives a surplus fifth box the
  // chance to appear before the exact count is checked.
  Pump();
  EXPECT_EQ(boxes.boxes().size(), 4u);
  uint32_t v = 99;
  EXPECT_EQ(hive.ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal1", "Fenwey", v),
            platform::RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(hive.ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal3", "Fenwey", v),
            platform::RegStatus::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(hive.ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal1", "TransducerType", v),
            platform::RegStatus::Ok);
  EXPECT_EQ(v, 7u);
}

TEST(FenweyWindow, UnwritableStoreGivesTheErrorBox) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "plain", "x");
  // "plain" is an ordinary file, so no registry file can exist or be created beneath it.
  platform::RegistryHive hive(dir / "plain" / "registry.reg");
  fenwey::TForm1 form(hive);
  platform::BoxRecorder boxes;
  form.Button1->click();
  ASSERT_TRUE(Told(hive, boxes, 1));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.boxes()[0].title, "Настройка режима роллера");
  // The fixed text, then the store and the reason.
  const QString expected = QStringLiteral("Невозможно открыть раздел реестра\n%1: ")
                               .arg(QString::fromStdString((dir / "plain" / "registry.reg").string()));
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith(expected)) << boxes.boxes()[0].text.toStdString();
  // The store may fail on reading the old contents or on writing the new ones; either reason is
  // accepted as the ending.
  EXPECT_TRUE(boxes.boxes()[0].text.endsWith(QStringLiteral("не удалось записать")) ||
              boxes.boxes()[0].text.endsWith(QStringLiteral("не удалось прочитать")));
}

// The click never waits for the registry: with another program holding the registry file's lock,
// a posted call runs while the write waits and no box is shown yet; once the lock is free the flag
// reaches the file and the same box of success comes.
TEST(FenweyWindow, TheClickNeverWaitsForTheRegistrysLock) {
  testsupport::TempDir dir;
  platform::RegistryHive hive(dir / "registry.reg");
  // Seeded with 0 before the lock is taken, so that the later change to 1 can be told from the old
  // state.
  ASSERT_EQ(hive.WriteDword("Software\\Kadren\\Transducer\\Config\\Kanal2", "Fenwey", 0),
            platform::RegStatus::Ok);
  fenwey::TForm1 form(hive);
  form.CB_ChannelNumber->setCurrentIndex(1);
  form.CB_Fenwey->setCurrentIndex(0);
  platform::BoxRecorder boxes;
  testsupport::ForeignLock lock(dir / "registry.reg");
  ASSERT_TRUE(lock.Locked());
  form.Button1->click();
  bool posted = false;
  // A queued call runs only once control is back in the event loop, so its running shows that the
  // click has returned and the window's thread is free.
  QMetaObject::invokeMethod(
      &form, [&posted] { posted = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(testsupport::Eventually([&] {
    Pump();
    return posted;
  }));
  EXPECT_EQ(hive.PendingWrites(), 1u) << "the write waits for the lock";
  EXPECT_TRUE(boxes.boxes().empty()) << "told before it was written";
  uint32_t v = 99;
  // A second hive on the same path shows what the file holds, apart from the first hive with its
  // pending write.
  EXPECT_EQ(platform::RegistryHive(dir / "registry.reg")
                .ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal2", "Fenwey", v),
            platform::RegStatus::Ok);
  EXPECT_EQ(v, 0u) << "written while another program held the lock";
  // The release must come before Told: Told flushes the hive, and that write cannot finish while
  // the lock is held.
  lock.Release();
  ASSERT_TRUE(Told(hive, boxes, 1));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes()[0].text, "Изменения успешно внесены в системный реестр");
  EXPECT_EQ(platform::RegistryHive(dir / "registry.reg")
                .ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal2", "Fenwey", v),
            platform::RegStatus::Ok);
  EXPECT_EQ(v, 1u);
}

}  // namespace
