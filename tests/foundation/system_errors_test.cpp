// Error numbers in the words the programs show.
#include "foundation/system_errors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

namespace {

TEST(SystemErrors, CommonCausesReadInRussianWithTheirCode) {
  // EACCES and EPERM share one text, so only the code, 13 or 1, tells them apart. For 9999 the
  // fallback text already holds the number, and no second "(код ...)" is added.
  struct Case {
    int error;
    const char* text;
    const char* withCode;
  };
  const Case cases[] = {
      {ENOSPC, "на диске нет свободного места", "на диске нет свободного места (код 28)"},
      {EACCES, "нет прав доступа", "нет прав доступа (код 13)"},
      {EPERM, "нет прав доступа", "нет прав доступа (код 1)"},
      {ENODEV, "устройство отключено", "устройство отключено (код 19)"},
      {EIO, "ошибка ввода-вывода (диск или устройство неисправны)",
       "ошибка ввода-вывода (диск или устройство неисправны) (код 5)"},
      {9999, "системная ошибка 9999", "системная ошибка 9999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemErrorText(c.error), c.text) << c.error;
    EXPECT_EQ(SystemErrorTextWithCode(c.error), c.withCode) << c.error;
  }
}

TEST(SystemErrors, NoTextIsEnglish) {
  for (int error = 0; error < 200; ++error) {
    const std::string text = SystemErrorText(error);
    // Cyrillic letters are UTF-8 bytes of 0x80 and above; read as unsigned they lie past 'z' and
    // never reach isalpha. The span 'A' to 'z' also holds signs such as '[' and '_', which isalpha
    // lets through.
    for (unsigned char ch : text)
      EXPECT_FALSE(ch >= 'A' && ch <= 'z' && std::isalpha(ch)) << error << ": " << text;
  }
}

}  // namespace
